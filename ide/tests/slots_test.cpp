// The slot of every operation of the component interfaces: plug-ins are built
// apart from the host against these declarations, so an operation that moves
// breaks every plug-in.  A pointer to a virtual member holds, in the
// compiler's ABI, one more than the operation's byte offset in the table.
#include "morrow/interfaces.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives the slot, counted in table entries, that a pointer to a virtual member names. On a 64-bit
// build an operation at slot 3 sits 24 bytes into the table, the pointer's first word holds 25,
// and (25 - 1) / 8 gives back 3; on 32 bits the same slot holds 13 and (13 - 1) / 4 gives 3.
template <typename Member>
long slotOf(Member member) {
    // The decoding below reads the two-word form, a function word followed by a this-adjustment; a
    // member pointer of any other size stops the build here instead of yielding a wrong slot.
    static_assert(sizeof(Member) == 2 * sizeof(void*));
    long raw = 0;
    // Only the first word is read, because the adjustment word says nothing about the slot; it
    // fills the whole long where long is as wide as a pointer.
    std::memcpy(&raw, &member, sizeof raw);
    // Taking one away removes the mark that tells a virtual entry from a function address, so only
    // pointers to virtual operations give a meaningful slot.
    return (raw - 1) / static_cast<long>(sizeof(void*));
}

// The two names become string literals joined by "::", so a failure names the operation, for
// example IMemory::readMemory, next to the slot it now has.
#define EXPECT_SLOT(Interface, operation, slot) \
    EXPECT_EQ(slotOf(&Interface::operation), slot) << #Interface "::" #operation

// Each expected number is a slot that separately built plug-ins call through, so a failure means a
// declaration moved; the number is not what should be changed.
TEST(ComponentInterfaces, OperationsKeepTheirSlots) {
    // Every other interface below lists its first operation at 3, the slot after these three, so
    // these three must stay first and in this order.
    EXPECT_SLOT(QUnknownInterface, queryInterface, 0);
    EXPECT_SLOT(QUnknownInterface, addRef, 1);
    EXPECT_SLOT(QUnknownInterface, release, 2);

    EXPECT_SLOT(IExtensionPlugin, featureList, 3);
    EXPECT_SLOT(IExtensionPlugin, create, 4);
    EXPECT_SLOT(IExtensionPlugin, name, 5);
    EXPECT_SLOT(IExtensionPlugin, version, 6);
    EXPECT_SLOT(IExtensionPlugin, icon, 7);

    // Adding an operation after those checked leaves every expected slot as it is, while inserting
    // one before any of them moves each later one up by one and fails the test.
    EXPECT_SLOT(IExtension, type, 3);
    EXPECT_SLOT(IExtension, name, 4);
    EXPECT_SLOT(IDocumentTemplateExtension, documentTemplate, 3);
    EXPECT_SLOT(ITextDocTemplate, name, 3);
    EXPECT_SLOT(ITextDocTemplate, description, 4);
    EXPECT_SLOT(ITextDocTemplate, extensions, 5);
    EXPECT_SLOT(ITextDocTemplate, icon, 6);
    EXPECT_SLOT(ITextDocTemplate, createSyntaxHighlighter, 7);
    EXPECT_SLOT(ITextDocTemplate, createIndenter, 8);

    EXPECT_SLOT(IBuildEnvironment, initialise, 3);
    EXPECT_SLOT(IBuildEnvironment, setProject, 4);
    EXPECT_SLOT(IBuildEnvironment, compileFile, 5);
    EXPECT_SLOT(IBuildEnvironment, canCompile, 6);
    EXPECT_SLOT(IBuildEnvironment, build, 7);
    EXPECT_SLOT(IBuildEnvironment, clean, 8);
    EXPECT_SLOT(IBuildEnvironment, stop, 9);
    EXPECT_SLOT(IBuildEnvironment, isUpToDate, 10);
    EXPECT_SLOT(IBuildEnvironment, propertiesXml, 11);
    EXPECT_SLOT(IBuildEnvironment, changedFiles, 12);
    EXPECT_SLOT(IErrorLookup, lookup, 3);
    EXPECT_SLOT(IProjectUpdate, update, 3);
    EXPECT_SLOT(IProgrammer, program, 3);

    EXPECT_SLOT(IExecutionEnvironment, initialise, 3);
    EXPECT_SLOT(IExecutionEnvironment, start, 4);
    EXPECT_SLOT(IExecutionEnvironment, canAttach, 5);
    EXPECT_SLOT(IExecutionEnvironment, run, 6);
    EXPECT_SLOT(IExecutionEnvironment, runTo, 7);
    EXPECT_SLOT(IExecutionEnvironment, stepInto, 8);
    EXPECT_SLOT(IExecutionEnvironment, stepOver, 9);
    EXPECT_SLOT(IExecutionEnvironment, pause, 10);
    EXPECT_SLOT(IExecutionEnvironment, stop, 11);
    EXPECT_SLOT(IExecutionEnvironment, reset, 12);
    EXPECT_SLOT(IExecutionEnvironment, wakeup, 13);
    EXPECT_SLOT(IExecutionEnvironment, currentProgramLocation, 14);
    EXPECT_SLOT(IExecutionEnvironment, evaluate, 15);
    EXPECT_SLOT(IExecutionEnvironment, pythonObject, 16);
    EXPECT_SLOT(IExecutionEnvironment, queryInteger, 17);
    EXPECT_SLOT(IExecutionEnvironment, propertiesXml, 18);

    EXPECT_SLOT(IRegisters, registers, 3);
    EXPECT_SLOT(IRegisters, readRegister, 4);
    EXPECT_SLOT(IRegisters, writeRegister, 5);
    EXPECT_SLOT(IRegisters, setVerify, 6);
    EXPECT_SLOT(IRegisters, verify, 7);
    EXPECT_SLOT(IRegisters, readRegisters, 8);
    EXPECT_SLOT(IPeripherals, description, 3);
    EXPECT_SLOT(IBreakpoints, breakpoints, 3);
    EXPECT_SLOT(IBreakpoints, setBreakpoint, 4);
    EXPECT_SLOT(IExtensionCommands, commands, 3);
    EXPECT_SLOT(IExtensionCommands, executeCommand, 4);
    EXPECT_SLOT(IMemory, memoryRegions, 3);
    EXPECT_SLOT(IMemory, readMemory, 4);
    EXPECT_SLOT(IMemory, writeMemory, 5);
    EXPECT_SLOT(IMemory, readMemoryBlock, 6);
    EXPECT_SLOT(IMemory, writeMemoryBlock, 7);
    EXPECT_SLOT(IMemory, setVerify, 8);
    EXPECT_SLOT(IMemory, verify, 9);
    EXPECT_SLOT(IWidgetList, widgets, 3);
    EXPECT_SLOT(IWidgetList, update, 4);
    EXPECT_SLOT(ISymbolTable, symbolAddress, 3);
    EXPECT_SLOT(ISymbolTable, sourceLine, 4);
    EXPECT_SLOT(ISymbolTable, sourceAddress, 5);
    EXPECT_SLOT(ISymbolTable, symbolAt, 6);
    EXPECT_SLOT(IQueryPluginInterfaceSetup, setQueryPluginInterface, 3);
    EXPECT_SLOT(IQueryPluginInterfaceSetup, refresh, 4);
    // slaveStart is at 3 and setActive at 6, so the two slots between them must stay exactly two
    // for setActive to keep its place.
    EXPECT_SLOT(IPluginSlaveNotify, slaveStart, 3);
    EXPECT_SLOT(IPluginSlaveNotify, setActive, 6);
    EXPECT_SLOT(IMultiProcessorSupport, processorGroups, 3);
    EXPECT_SLOT(IMultiProcessorSupport, eventSupport, 4);
    EXPECT_SLOT(IMultiProcessorSupport, eventFlags, 5);
    EXPECT_SLOT(IMultiProcessorSupport, groupRun, 6);
    EXPECT_SLOT(IMultiProcessorSupport, groupPause, 7);
    EXPECT_SLOT(IMultiProcessorSupport, groupRestart, 8);
    EXPECT_SLOT(IMultiProcessorSupport, groupWakeup, 9);
    EXPECT_SLOT(IMultiProcessorSupport, setBehaviour, 10);
    EXPECT_SLOT(IDisassembly, range, 3);
    EXPECT_SLOT(IDisassembly, paragraphText, 4);
    EXPECT_SLOT(IDisassembly, paragraphLines, 5);
    EXPECT_SLOT(IAlternateProgramLocation, active, 3);
    EXPECT_SLOT(IAlternateProgramLocation, location, 4);
    EXPECT_SLOT(IExpressionEvaluation, evaluate, 3);
    EXPECT_SLOT(IDebugSessionEnd, sessionEndCause, 3);
    EXPECT_SLOT(IDebugTransportProvider, sharedTransport, 3);
    EXPECT_SLOT(IDebugTransportProvider, transportText, 4);
    EXPECT_SLOT(IDebugTransportProvider, isActive, 5);
    EXPECT_SLOT(IDebugTransportProvider, goNotice, 6);

    EXPECT_SLOT(IBuildEvents, buildFinished, 3);
    EXPECT_SLOT(IBuildEvents, feedback, 4);
    EXPECT_SLOT(IBuildEvents, feedbackHtml, 5);
    EXPECT_SLOT(IBuildEvents, debugFeedback, 6);
    EXPECT_SLOT(IBuildEvents, debugFeedbackHtml, 7);
    EXPECT_SLOT(IBuildEvents, xmlFeedback, 8);
    EXPECT_SLOT(IExecutionEvents, feedback, 3);
    EXPECT_SLOT(IExecutionEvents, feedbackHtml, 4);
    EXPECT_SLOT(IExecutionEvents, processorStatusChanged, 5);
    EXPECT_SLOT(IExecutionEvents, programStatusChanged, 6);
    EXPECT_SLOT(IExecutionEvents, statusInfo, 7);
    EXPECT_SLOT(IExecutionEvents, breakpointsChanged, 8);
    EXPECT_SLOT(IExecutionEvents, breakpointHit, 9);
    EXPECT_SLOT(IExecutionEvents, anotherProcessorStopped, 10);
    EXPECT_SLOT(IExecutionEvents, editorGotoLine, 11);
    EXPECT_SLOT(IExecutionEvents, updateDebugFeedback, 12);
    EXPECT_SLOT(IExecutionEvents, mainWindow, 13);

    EXPECT_SLOT(IProject, baseName, 3);
    EXPECT_SLOT(IProject, basePath, 4);
    EXPECT_SLOT(IProject, folders, 5);
    EXPECT_SLOT(IProject, files, 6);
    EXPECT_SLOT(IProject, properties, 7);
    EXPECT_SLOT(IProject, currentConfiguration, 8);
    EXPECT_SLOT(IProject, isModified, 9);
    EXPECT_SLOT(IProject, save, 10);
    EXPECT_SLOT(IProject, addFiles, 11);
    EXPECT_SLOT(IProject, displayName, 12);
    EXPECT_SLOT(IProject, isActive, 13);
    EXPECT_SLOT(IProject, setActive, 14);
    EXPECT_SLOT(IProject, executionEnvironmentOption, 15);
    EXPECT_SLOT(IProject, buildEnvironmentOption, 16);
    EXPECT_SLOT(IProject, workspaceName, 17);
    EXPECT_SLOT(IProject, workspaceBasePath, 18);
    EXPECT_SLOT(IProjectFolder, name, 3);
    EXPECT_SLOT(IProjectFolder, extensions, 4);
    EXPECT_SLOT(IProjectFolder, folders, 5);
    EXPECT_SLOT(IProjectFolder, files, 6);
    EXPECT_SLOT(IProjectFolder, parentFolder, 7);
    EXPECT_SLOT(IProjectFile, name, 3);
    EXPECT_SLOT(IProjectFile, path, 4);
    EXPECT_SLOT(IProjectFile, properties, 5);
    EXPECT_SLOT(IProjectFile, folder, 6);
    EXPECT_SLOT(IProjectProperties, property, 3);
    EXPECT_SLOT(IProjectProperties, setProperty, 4);
    EXPECT_SLOT(IProjectProperties, configurations, 5);
    EXPECT_SLOT(IProjectProperties, propertyKeys, 6);
    EXPECT_SLOT(IProjectProperties, isModified, 7);
    EXPECT_SLOT(IProjectProperties, setModified, 8);
    EXPECT_SLOT(IQueryPluginInterface, query, 3);
    EXPECT_SLOT(IQueryPluginInterface, count, 4);
}

// The cases expect the narrowest mode that is set, Byte before Word16, Word16 before Word24 and
// Word24 before Word32, and Byte when no flag is set at all.
TEST(ComponentInterfaces, DefaultAccessModeOfARegion) {
    // modes is a mask of the Access flags joined with |; expected is the one mode the region
    // should default to.
    struct Case {
        int modes;
        int expected;
    } cases[] = {
        {0, AccessByte},
        {AccessWord32, AccessWord32},
        {AccessWord32 | AccessWord24, AccessWord24},  // Word24 comes before Word32
        {AccessWord32 | AccessWord16, AccessWord16},
        {AccessWord16 | AccessByte, AccessByte},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh region whose other fields keep their defaults, so only
        // accessModes differs from one case to the next.
        MemoryRegion region;
        region.accessModes = c.modes;
        EXPECT_EQ(defaultAccessMode(region), c.expected) << c.modes;
    }
}

}  // namespace
