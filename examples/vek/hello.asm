; hello.asm - greets, counts down from 3, then stops.
;
; Assemble with:  vekasmzyk hello.asm
; Run with:       vekrun -s vek5 hello.vpv

        MODULE hello

        .PACK {CONST, TEXT}, H'4000     ; constants, then the message texts
        .CPACK {CODE}, H'0100

NEWLINE CEQU    10

        .CONST
start   DC      3                       ; where the count starts

        .SEG    TEXT
hello:  DC      P'Hello from the Vek!'   ; packed two characters a word,
        DC      0                       ; ended by a zero word
left:   DC      P' left'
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
        PRINT   AH,#0                   ; one character
        SUB     AL,#1
        BNE     count
done:   BRA     done                    ; a branch to itself ends the program

        ENDMOD
