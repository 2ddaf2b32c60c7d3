/*
 * Holds the sample LED description that runGlowgen prints after its usage line. It binds GREEN to
 * PIO 8, and RED and BLUE to the special lines, which the reader stores in slots 14 and 15. It
 * then defines one one-shot pattern and two repeating ones. Each block ends with an empty line or
 * with the end of the text.
 */
#include "pattern.h"

namespace glowgen {

const char* get_example_textfile()
{
    // The reader skips lines whose first word is none of pio, led or pattern, such as the two
    // leading empty lines and the # block. BLUE RED ON 1000 gives a mask with bits 15 and 14 set,
    // 0xC000. The doubled space in BLUE ON  0 produces no extra word.
    return "\n"
           "\n"
           "##########################################################################\n"
           "# Example LED description.  This file is case sensitive.\n"
           "#\n"
           "# Bind names to LED lines: pio (0-15) <name>, or pio (0-13) together with\n"
           "# LED_0 (14) and LED_1 (15).\n"
           "#\n"
           "# On hardware with special LED drive pins (for example RE4-Zodid-Eruda)\n"
           "# bind them with led 0 <name> and led 1 <name>: the generated code then\n"
           "# uses the chip's special LED functions.  Without led lines the code also\n"
           "# runs on parts that have no special LED pins.\n"
           "#\n"
           "# A pattern is a line pattern <name> [RPT] and its steps, one a line:\n"
           "# the LED names, ON or OFF, and the time in ms until the next step.\n"
           "# Separate patterns with an empty line.\n"
           "#\n"
           "# ledsPlay(pattern) plays a pattern.  A repeating (RPT) pattern replaces\n"
           "# the one playing.  A one-shot pattern interrupts a repeating one, which\n"
           "# resumes when the one-shot pattern ends.  While a one-shot pattern plays,\n"
           "# another one-shot pattern is refused (ledsPlay returns FALSE).\n"
           "##########################################################################\n"
           "pio 8 GREEN\n"
           "led 0 RED\n"
           "led 1 BLUE\n"
           "\n"
           "pattern BOTH_ON_ONE_SEC\n"
           "BLUE RED ON 1000\n"
           "BLUE RED OFF 0\n"
           "\n"
           "pattern ALL_ALT RPT\n"
           "BLUE ON 200\n"
           "BLUE OFF 0\n"
           "RED ON 200\n"
           "RED OFF 0\n"
           "GREEN ON 200\n"
           "GREEN OFF 0\n"
           "\n"
           "pattern BLUE_ON RPT\n"
           "BLUE ON  0\n";
}

}  // namespace glowgen
