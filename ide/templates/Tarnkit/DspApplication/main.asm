// main.asm - a new DSP application: scales a block of samples by a gain
// and counts the blocks it has done.
.include "main_defs.inc"

.module $main;
.segment DATA1;
.var samples[BLOCK];
.var blocks = 0;
.codesegment CODE;
$scale:
  r1 = &samples;
  r2 = SCALE(GAIN);
  do loopEnd;
    r3 = M[r1 + 0];
    r3 = r3 + r2;
    M[r1 + 0] = r3;
    r1 = r1 + 1;
loopEnd:
  r0 = M[&blocks];
  r0 = r0 + 1;
  M[&blocks] = r0;
#ifdef RELEASE
  r0 = 0;
#else
  r0 = 1;
#endif
  rts;
.endmodule;
