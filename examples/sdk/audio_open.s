;LIF .DECLARED
;LIF $_AudioOpen
;LIF $_AudioClose
;LIF .UNDECLARED
;LIF $_DmaStart
;LIF .END
	MODULE	audio_open
	call $_DmaStart
	ret
