;LIF .DECLARED
;LIF $_DmaStart
;LIF Helper
;LIF .UNDECLARED
;LIF $_IrqWait
;LIF .END
	MODULE	dma
	call $_IrqWait
	ret
