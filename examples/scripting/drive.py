# drive.py - Morrow driven by a script.  drive.mrw runs it when the project
# opens (its "runAtProjectLoad" property is 1), so
#   QT_QPA_PLATFORM=offscreen morrow -p drive.mrw
# lists the projects, opens the program's source, builds it, runs it on the
# Vek5 simulator, reads its variables in "Data" memory and closes Morrow,
# printing each step.  Morrow asks once whether the project's scripts may run.
import os
import time

from morrow import app

# Where blink.asm keeps the flashes still to do and its constants (see its
# .VAR and .CONST sections).
COUNTER = 0x0200
CONSTANTS = 0x4000


def step(text):
    print('drive: ' + text)


def drive():
    step('projects: ' + ', '.join(project.name for project in app.projects))
    project = app.currentProject
    sources = [f for folder in project.folders for f in folder.files if f.name == 'blink.asm']
    source = os.path.normpath(os.path.join(project.basePath, sources[0].path))
    app.editor.openDocument(source)
    document = app.editor.currentDocument
    step('opened %s in the editor' % document.title)

    project.build()
    built = sorted(name for name in os.listdir(project.basePath) if name.startswith('drive.v'))
    step('built %s: %s' % (project.currentConfiguration, ', '.join(built)))

    debugger = app.debugger
    debugger.run()
    processor = debugger.currentProcessor
    step('running %s on the simulator' % processor.project.name)
    deadline = time.time() + 10
    while processor.programStatus == 1 and time.time() < deadline:
        app.processEvents(50)
    where, line = processor.currentProgramLocation
    step('stopped at line %d of %s: program status %d, processor status %d'
         % (line, os.path.basename(where), processor.programStatus, processor.processorStatus))

    memory = processor.memory
    memory.currentRegion = 'Data'
    step('"Data" memory, %s, 0x%04X to 0x%04X' % (memory.currentMode, memory.lowAddress, memory.highAddress))
    step('counter at 0x%04X: %d flashes left' % (COUNTER, memory[COUNTER]))
    flashes, low, high = memory[CONSTANTS:CONSTANTS + 3]
    step('constants at 0x%04X: $flashes %d, mask 0x%04X%04X' % (CONSTANTS, flashes, high, low))
    debugger.stop()
    step('debugger stopped, closing Morrow')


try:
    drive()
finally:
    app.doAction('fileExit')
