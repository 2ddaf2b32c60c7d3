; main.asm - a new Vek application: greets, counts down from 3, then stops.
;
; The project's build command assembles it:  vekasmzyk -quiet main.asm
; and the Vek5 simulator runs it:            vekrun -s vek5 main.vpv

        MODULE main

        .PACK {CONST, TEXT}, H'4000     ; constants, then the message texts
        .CPACK {CODE}, H'0100

NEWLINE CEQU    10

        .CONST
start   DC      3                       ; where the count starts

        .SEG    TEXT
hello:  DC      P'Hello from a new Vek application!'
        DC      0                       ; packed two characters a word, ended by a zero word
left:   DC      P' to go'
        DC      0

        .CODE
$main:  LD      X,#hello                ; the greeting
        PRINT   X,#3
        LD      AH,#NEWLINE
        PRINT   AH,#0                   ; one character
        LD      AL,@start
count:  PRINT   AL,#1                   ; the count in decimal
        LD      X,#left
        PRINT   X,#3
        LD      AH,#NEWLINE
        PRINT   AH,#0
        SUB     AL,#1
        BNE     count
done:   BRA     done                    ; a branch to itself ends the program

        ENDMOD
