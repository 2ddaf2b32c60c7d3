// Definitions read before every source that dorasm2 assembles, after the
// group file.  Segment definitions name the groups a segment may be placed
// in and its link order.
.defsegment CODE        5   PM_RAM;
.defsegment DATA1       5   DM1_RAM;
.defsegment DATA2       5   DM2_RAM;
