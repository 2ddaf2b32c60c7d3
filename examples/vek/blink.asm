; blink.asm - flashes a LED a number of times, then reports and sleeps.
;
; Assemble with:  vekasmzyk blink.asm
; Writes blink.vpv (code), blink.vdv (constants) and blink.sym (symbols).

        MODULE blink

        .IMPORT $flashes 1              ; the count lives in constant memory

        .PACK {CONST, TEXT}, H'4000     ; constants, then the message text
        .CPACK {CODE, LIB}, H'0100      ; main code, then the library

LED_PORT  EQU   H'0F20                  ; output port of the LED
LED_ON    CEQU  1
LED_OFF   CEQU  0
DELAY     =     250                     ; inner loop count

        .VAR
        ORG     H'0200
counter DS      1                       ; flashes still to do
        DS      1                       ; spare word

        .CONST
$flashes DC     5
mask    DC      LWRD H'12345
        DC      HWRD H'12345

        .SEG    TEXT
hello:  DC      P'Blinked!'

        .CODE
$main:  LD      AL,@$flashes            ; how many flashes
        ST      AL,@counter
again:  LD      AL,#LED_ON
        ST      AL,@LED_PORT
        BSR     @wait
        LD      AL,#LED_OFF
        ST      AL,@LED_PORT
        BSR     @wait
        LD      AL,@counter
        SUB     AL,#1
        ST      AL,@counter
        BNE     again
        LD      X,#hello                ; the message
        PRINT   X,#3
        SLEEP
        BRA     $main

        .CSEG   LIB
wait:   ENTER   #2
        LD      AH,#DELAY
spin:   SUB     AH,#1
        BNE     spin
        LEAVE   #2
        RTS

        ENDMOD
