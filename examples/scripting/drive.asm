; drive.asm - the program of drive.mrw: examples/vek/blink.asm as it stands.
; Assembled from the project's folder, it writes drive.vpv, drive.vdv and
; drive.sym there, the files the Vek5 simulator loads for this project.

        INCLUDE "../vek/blink.asm"
