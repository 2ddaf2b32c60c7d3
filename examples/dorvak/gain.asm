// A small DSP routine: scales a block of samples by a gain.
// Preprocess it with:  dorasm2 -Po -c -Pl -DTAPS=4 -Fp gain.asm
.include "gain_defs.inc"

#ifndef TAPS
#define TAPS 1      // without -DTAPS=n
#endif

.module $gain;
.segment DATA1;
.var samples[BLOCK];
.codesegment CODE;
scale:
  r1 = &samples;
  r2 = SCALE(GAIN);
  do loopEnd;
    r3 = M[r1 + 0];
    r3 = r3 + r2;
    M[r1 + 0] = r3;
    r1 = r1 + 1;
loopEnd:
#if TAPS > 2
  r0 = TAPS;
#else
  r0 = 1;
#endif
  rts;
.endmodule;
