// Mixes two channels: scales each block with the gain routine of gain.asm
// and keeps the level in a variable of its own.
.module $mixer;
.segment DATA1;
.var level = 0x100;
.codesegment CODE;
$mix:
  call $gain.scale;
  r0 = M[&level];
  r0 = r0 + 1;
  M[&level] = r0;
  rts;
.endmodule;
