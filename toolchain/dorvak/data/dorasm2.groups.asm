// Memory groups of the Dorvak DSP, read before every source that dorasm2
// assembles and by the linker.  Code groups are 32 bits wide, data groups
// 16 or 24; groups with the same tag share one address space.
//
//          name        start    end      width  tag
.defgroup   PM_RAM      0x0000   0x0FFF   32     PM;
.defgroup   DM1_RAM     0x0000   0x1FFF   24     DM1;
.defgroup   DM2_RAM     0x0000   0x1FFF   24     DM2;
