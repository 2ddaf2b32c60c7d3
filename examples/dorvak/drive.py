# drive.py - the DSP debugger driven by a script on the simulated chip.
# drive.mrw runs it when the project opens (its "runAtProjectLoad" property is
# 1), so
#   QT_QPA_PLATFORM=offscreen morrow -p drive.mrw
# builds the mixer of gain.asm and mixer.asm, debugs it over the simulated chip
# (DORSIM, the project's "debugtransport" as Debug > Transport... keeps it for
# "Simulated Veltrix chip"), stops at a breakpoint in
# gain.asm, reads the registers, reads and writes the symbols through the
# DSP plug-in's Extension and closes Morrow, printing each step.
import os
import time

from morrow import app

BREAK_LINE = 18  # in scale's loop


def step(text):
    print('drive: ' + text)


def drive():
    project = app.currentProject
    project.build()
    step('built %s: %s' % (project.currentConfiguration,
                            ', '.join(n for n in sorted(os.listdir(project.basePath)) if n.endswith('.dlo'))))

    processor = app.debugger.currentProcessor
    source = os.path.normpath(os.path.join(project.basePath, 'gain.asm'))
    processor.setBreakpoint(source, BREAK_LINE)
    step('breakpoint at gain.asm:%d' % BREAK_LINE)
    app.debugger.run()
    deadline = time.time() + 20
    while processor.programStatus != 0 and time.time() < deadline:
        app.processEvents(50)
    where, line = processor.currentProgramLocation
    pc = processor.registers['PC']
    step('stopped at %s:%d, PC 0x%X, r1 0x%X' % (os.path.basename(where), line, pc, processor.registers['r1']))

    extension = processor.extension
    tree = extension.symbolTree
    step('%s; modules %s' % (extension.pluginNameAndVersion(), ', '.join(sorted(tree.symbols))))
    samples = tree.symbolAt('$gain', pc).child('samples')
    first = samples.child('[0]')
    first.value = 0x1234
    step('$gain.samples: %s of %s, [0] written 0x1234, read back 0x%X'
         % (samples.type.prettyName.strip(), first.type.prettyName, first.value))
    level = tree.symbolAt('$mixer', pc).child('level')
    step('$mixer.level: %s = %d' % (level.type.prettyName, level.value))
    labels = sorted(extension.globalSymbols.searchSymbols('PM', '.*'), key=lambda entry: entry[1])
    step('code labels: ' + ', '.join('%s 0x%X' % entry for entry in labels))
    app.debugger.stop()
    step('debugger stopped, closing Morrow')


try:
    drive()
finally:
    app.doAction('fileExit')
