// Memory: one processor's memory through its IMemory, unit by unit or in
// slices, in the region and access mode the script chose.  The region list
// is read afresh on every access, so a region the plug-in no longer lists
// is reported, never used.
#include "pythonsupport.h"

#include "morrow/scripting/objectmodel.h"
#include "scripttypes.h"

#include <new>

namespace morrow::types {

PyTypeObject MemoryType = python::typeObject();

namespace {

struct MemoryObject {
    // The PyObject_HEAD comes first, so memoryOf can cast a PyObject to this struct. `memory`
    // holds the reference that newMemory took with addRef and that memoryDealloc gives back.
    PyObject_HEAD IMemory* memory;
    int position;  // of the current region in the region list
    // The address space of the current region, copied from it by select and passed to every read
    // and write.
    int space;
    // One access-mode bit. It is tested against the region's accessModes bitmask and matched
    // against kModes.
    int mode;
    // The name is what identifies the current region; position, space and a fallback mode are
    // refreshed from it on each select. PyObject_New runs no constructors, so this QString is
    // built by placement new in newMemory and destroyed by hand in memoryDealloc.
    QString region;
};

MemoryObject* memoryOf(PyObject* self) { return reinterpret_cast<MemoryObject*>(self); }

// Each mode has two names. `shown` is what currentMode and modes return. `accepted` is the
// lower-case spelling that setCurrentMode compares the lowered script text with.
const struct {
    int mode;
    const char* shown;
    const char* accepted;
} kModes[] = {{AccessByte, "Byte", "byte"},
              {AccessWord16, "Word16", "word16"},
              {AccessWord24, "Word24", "word24"},
              {AccessWord32, "Word32", "word32"}};

// A mode missing from kModes is reported as "Unknown" rather than raising.
const char* modeName(int mode) {
    for (const auto& entry : kModes)
        if (entry.mode == mode)
            return entry.shown;
    return "Unknown";
}

// Finds the current region by name in a fresh list: its position and space
// are stored, and a mode it does not offer gives way to its default one.
bool select(PyObject* self, MemoryRegion& region) {
    MemoryObject* memory = memoryOf(self);
    // The list is fetched again on every call, and the first region with a matching name wins.
    const QList<MemoryRegion> regions = memory->memory->memoryRegions();
    for (int i = 0; i < regions.size(); ++i) {
        if (regions.at(i).name != memory->region)
            continue;
        region = regions.at(i);
        memory->position = i;
        memory->space = region.space;
        // Suppose the script chose Word32 and then switched to a region that offers only bytes.
        // The stored mode silently becomes that region's default, so currentMode then reports the
        // new mode.
        if (!(region.accessModes & memory->mode))
            memory->mode = defaultAccessMode(region);
        return true;
    }
    // No region has the stored name any more. Position, space and mode keep their old values and
    // the access fails with ValueError.
    PyErr_SetString(PyExc_ValueError, "Attempt to use unknown memory region");
    return false;
}

// needDebugging is checked first. When it returns false, the region list is not read at all.
bool guardAndSelect(PyObject* self, MemoryRegion& region) { return needDebugging("memory") && select(self, region); }

// Region bounds are cast to quint32, the width python::toAddress produces, so comparisons are
// between like types.
quint32 low(const MemoryRegion& region) { return static_cast<quint32>(region.lowAddress); }
quint32 high(const MemoryRegion& region) { return static_cast<quint32>(region.highAddress); }

// This always returns null, so callers can return its result directly, or with ", -1" for int
// slots.
PyObject* indexError(const char* text = "Index error") {
    PyErr_SetString(PyExc_IndexError, text);
    return nullptr;
}

// An integer index inside the region; IndexError otherwise.
bool addressOf(PyObject* key, const MemoryRegion& region, quint32& address) {
    if (!PyLong_Check(key)) {
        indexError("Index must be an integer");
        return false;
    }
    // Both bounds are inclusive: any address from low to high is accepted, whatever the access
    // mode.
    if (!python::toAddress(key, address) || address < low(region) || address > high(region)) {
        indexError();
        return false;
    }
    return true;
}

// A slice's first address and unit count.  A missing start is the region's
// low address, a missing end its high address plus one unit; a step or a
// bound outside the region is an IndexError.
bool sliceOf(PyObject* self, PyObject* slice, const MemoryRegion& region, quint32& start, int& count) {
    // The raw start, stop and step fields are read directly, without PySlice normalisation.
    auto* bounds = reinterpret_cast<PySliceObject*>(slice);
    // The step is the number of address units one cell of the current mode takes.
    const quint64 step = memoryCellUnits(region, memoryOf(self)->mode);
    // quint64 keeps high plus step from wrapping when the region ends at 0xFFFFFFFF.
    const quint64 limit = quint64(high(region)) + step;
    quint32 first = low(region);
    quint64 end = limit;
    quint32 given = 0;
    // Any explicit step is refused, even 1. The comma expression stores the stop in `end` only
    // when a stop was given and converted.
    const bool ok = bounds->step == Py_None && (bounds->start == Py_None || python::toAddress(bounds->start, first)) &&
                    (bounds->stop == Py_None || (python::toAddress(bounds->stop, given) && (end = given, true)));
    if (!ok || first < low(region) || end < low(region) || first > limit || end > limit || first > end) {
        indexError();
        return false;
    }
    start = first;
    // Take a region from 0x1000 to 0x1FFF with a step of 2. The slice [:] gives end 0x2001, so the
    // count is (0x2001-0x1000)/2 = 2048. The slice [0x1000:0x1010] gives 8. Equal bounds give 0,
    // and the division truncates.
    count = static_cast<int>((end - first) / step);
    return true;
}

// The first unit of a transfer that failed raises for its address.
bool checkUnits(PyObject* self, const MemoryBuffer& buffer, quint32 start, int count) {
    for (int i = 0; i < count; ++i) {
        // A buffer shorter than the count treats its missing units as MemoryFailed. The address
        // reported is start plus the index of the first unit whose status is not MemoryOk.
        const unsigned status = i < buffer.size() ? buffer.at(i).status : unsigned(MemoryFailed);
        if (status != MemoryOk) {
            raiseMemoryError(static_cast<int>(status), start + static_cast<quint32>(i), memoryOf(self)->memory);
            return false;
        }
    }
    return true;
}

PyObject* readSlice(PyObject* self, PyObject* slice, const MemoryRegion& region) {
    quint32 start = 0;
    int count = 0;
    if (!sliceOf(self, slice, region, start, count))
        return nullptr;
    // An empty slice returns an empty list without touching memory.
    if (count == 0)
        return PyList_New(0);
    MemoryObject* memory = memoryOf(self);
    MemoryBuffer buffer(count);
    // The call's own result is not looked at. Success is judged only by each unit's status in the
    // buffer.
    memory->memory->readMemoryBlock(memory->space, memory->mode, start, count, buffer);
    if (!checkUnits(self, buffer, start, count))
        return nullptr;
    PyObject* values = PyList_New(count);
    // If PyList_New fails, the loop never runs and its null, with Python's exception, is returned.
    for (int i = 0; values && i < count; ++i)
        PyList_SET_ITEM(values, i, PyLong_FromUnsignedLong(buffer.at(i).value));
    return values;
}

// Checks run in a fixed order: the slice bounds, then deletion, then the value's type, its length
// and each item. The whole buffer is built before anything is written, so a bad item leaves memory
// untouched.
int writeSlice(PyObject* self, PyObject* slice, PyObject* value, const MemoryRegion& region) {
    quint32 start = 0;
    int count = 0;
    if (!sliceOf(self, slice, region, start, count))
        return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Memory object doesn't support slice deletion");
        return -1;
    }
    if (!PyList_Check(value))
        return indexError("Memory slice assignment must be a list"), -1;
    // The list must be exactly as long as the slice: 8 cells need 8 integers.
    if (PyList_GET_SIZE(value) != count)
        return indexError("Memory slice assignment is wrong size"), -1;
    MemoryBuffer buffer(count);
    for (int i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(value, i);
        if (!PyLong_Check(item))
            return indexError("Memory slice assignment must be a list of integers"), -1;
        buffer[i].value = python::toWord(item);
    }
    MemoryObject* memory = memoryOf(self);
    // An empty slice writes nothing, yet the debug windows are still asked to refresh.
    if (count > 0) {
        memory->memory->writeMemoryBlock(memory->space, memory->mode, start, count, buffer, 0);
        if (!checkUnits(self, buffer, start, count))
            return -1;
    }
    // Flags 3 are 1 (memory, peripherals, watches) and 2 (registers). Without force, the windows
    // refresh only while UI updates are enabled.
    ObjectModel::instance()->updateUI(3, false);
    return 0;
}

// --- Mapping -------------------------------------------------------------------

Py_ssize_t memoryLength(PyObject* self) {
    // len() uses select alone, with no needDebugging check, and it does not depend on the access
    // mode.
    MemoryRegion region;
    if (!select(self, region))
        return -1;
    // len() is high minus low, so a region from 0x1000 to 0x1FFF gives 4095.
    return static_cast<Py_ssize_t>(high(region) - low(region));
}

// Subscription. A slice returns a list of cells, and an integer returns one cell read in the
// current space and mode.
PyObject* memoryItem(PyObject* self, PyObject* key) {
    MemoryRegion region;
    if (!guardAndSelect(self, region))
        return nullptr;
    if (PySlice_Check(key))
        return readSlice(self, key, region);
    quint32 address = 0;
    if (!addressOf(key, region, address))
        return nullptr;
    MemoryObject* memory = memoryOf(self);
    unsigned value = 0;
    const int status = memory->memory->readMemory(memory->space, memory->mode, address, &value);
    if (status != MemoryOk)
        return raiseMemoryError(status, address, memory->memory);
    return PyLong_FromUnsignedLong(value);
}

int memoryAssign(PyObject* self, PyObject* key, PyObject* value) {
    MemoryRegion region;
    if (!guardAndSelect(self, region))
        return -1;
    if (PySlice_Check(key))
        return writeSlice(self, key, value, region);
    // Deleting with an integer key succeeds and does nothing, without any range check. Any other
    // key raises IndexError.
    if (!value) {
        // Deleting a unit changes nothing.
        return PyLong_Check(key) ? 0 : (indexError("Index must be an integer"), -1);
    }
    quint32 address = 0;
    if (!addressOf(key, region, address))
        return -1;
    // A non-integer value raises ValueError, unlike the slice path, which raises IndexError.
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_ValueError, "Value must be an integer");
        return -1;
    }
    MemoryObject* memory = memoryOf(self);
    // A single unit is written, and any status other than MemoryOk raises for that address.
    const int status = memory->memory->writeMemory(memory->space, memory->mode, address, python::toWord(value), 1);
    if (status != MemoryOk)
        return raiseMemoryError(status, address, memory->memory), -1;
    ObjectModel::instance()->updateUI(3, false);
    return 0;
}

// The slots are filled in CPython's order: length, subscript, and assign-or-delete.
PyMappingMethods memoryMapping = {memoryLength, memoryItem, memoryAssign};

// The sequence operations that memory does not offer, each with its text.
template <const char* text>
PyObject* notOffered() {
    return indexError(text);
}
constexpr char kConcat[] = "Memory concat not implemented";
constexpr char kRepeat[] = "Memory repeat not implemented";
constexpr char kItem[] = "Memory item not implemented";
constexpr char kAssItem[] = "Memory ass_item not implemented";
constexpr char kContains[] = "Memory contains not implemented";
constexpr char kInplaceConcat[] = "Memory inplace_concat not implemented";
constexpr char kInplaceRepeat[] = "Memory inplace_repeat not implemented";

// Subscripts go through the mapping slots first, so sq_item is never reached by memory[x]. Because
// sq_item is set, iter() still works on a Memory, but the IndexError it raises ends the iteration
// at once with no items. `in` raises IndexError too. sq_length is null, so len() uses the mapping.
PySequenceMethods memorySequence = {
    nullptr,
    [](PyObject*, PyObject*) { return notOffered<kConcat>(); },
    [](PyObject*, Py_ssize_t) { return notOffered<kRepeat>(); },
    [](PyObject*, Py_ssize_t) { return notOffered<kItem>(); },
    nullptr,
    [](PyObject*, Py_ssize_t, PyObject*) { return notOffered<kAssItem>(), -1; },
    nullptr,
    [](PyObject*, PyObject*) { return notOffered<kContains>(), -1; },
    [](PyObject*, PyObject*) { return notOffered<kInplaceConcat>(); },
    [](PyObject*, Py_ssize_t) { return notOffered<kInplaceRepeat>(); },
};

// --- Method and attributes -----------------------------------------------------

// The disassembly view's paragraph as plain text: no tags, no entities.
QString plainText(QString text) {
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text = text.trimmed();
    for (;;) {
        const int open = text.indexOf(QLatin1Char('<'));
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('>'), open);
        // A '<' with no '>' after it ends the stripping, and the rest of the text stays as it is.
        if (close < 0)
            break;
        text.remove(open, close - open + 1);
    }
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return text;
}

PyObject* memoryDisassemble(PyObject* self, PyObject* args) {
    quint32 address = 0;
    MemoryRegion region;
    // The address is parsed before the guard, and it is not checked against the region.
    if (!PyArg_ParseTuple(args, "O&", python::addressConverter, &address) || !guardAndSelect(self, region))
        return nullptr;
    Queried<IDisassembly> disassembly(memoryOf(self)->memory, IID_IDisassembly);
    // A memory that does not provide IDisassembly gives an empty text instead of an error.
    return python::fromText(disassembly ? plainText(disassembly->paragraphText(address)) : QString());
}

PyMethodDef memoryMethods[] = {
    {"disassemble", memoryDisassemble, METH_VARARGS, "disassemble(address) - Disassemble specified 'address'"},
    {nullptr, nullptr, 0, nullptr}};

PyObject* getVerify(PyObject* self, void*) {
    // The IMemory interface is queried again from the stored pointer. When the query yields
    // nothing, verify is not available.
    Queried<IMemory> memory(memoryOf(self)->memory, IID_IMemory);
    if (!memory) {
        PyErr_SetString(PyExc_AttributeError, "Memory does not support verify mode");
        return nullptr;
    }
    return PyLong_FromLong(memory->verify());
}

int setVerify(PyObject* self, PyObject* value, void*) {
    Queried<IMemory> memory(memoryOf(self)->memory, IID_IMemory);
    if (!memory) {
        PyErr_SetString(PyExc_AttributeError, "Memory does not support verify mode");
        return -1;
    }
    if (!value || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Integer expected");
        return -1;
    }
    // Any integer that Python counts as true turns verification on.
    const bool on = PyObject_IsTrue(value) == 1;
    memory->setVerify(on);
    // The value is read back after setting it. A plug-in that kept its old mode makes the
    // assignment fail rather than be silently ignored.
    if (memory->verify() != on) {
        PyErr_SetString(PyExc_AttributeError, "Memory does not support changing the verify mode");
        return -1;
    }
    return 0;
}

PyObject* getCurrentMode(PyObject* self, void*) {
    MemoryRegion region;
    // select runs first, so the name reflects any fallback to the region's default mode.
    return select(self, region) ? PyUnicode_FromString(modeName(memoryOf(self)->mode)) : nullptr;
}

// Matching ignores case, so "WORD16" selects Word16. An unknown region fails before the name is
// looked at. A known mode the region does not offer leaves the mode unchanged.
int setCurrentMode(PyObject* self, PyObject* value, void*) {
    QString name;
    MemoryRegion region;
    if (!value || !python::toText(value, name) || !select(self, region))
        return -1;
    name = name.toLower();
    for (const auto& entry : kModes) {
        if (name != QLatin1String(entry.accepted))
            continue;
        if (!(region.accessModes & entry.mode)) {
            PyErr_SetString(PyExc_ValueError, "That mode is not valid");
            return -1;
        }
        memoryOf(self)->mode = entry.mode;
        return 0;
    }
    PyErr_SetString(PyExc_ValueError, "Attempt to set unknown memory mode");
    return -1;
}

// The stored name is returned without checking that the region is still listed.
PyObject* getCurrentRegion(PyObject* self, void*) { return python::fromText(memoryOf(self)->region); }

int setCurrentRegion(PyObject* self, PyObject* value, void*) {
    QString name;
    if (!value || !python::toText(value, name))
        return -1;
    // The name must be in the current list. After it is stored, select refreshes position, space
    // and mode from a second, fresh read of the list.
    const QList<MemoryRegion> regions = memoryOf(self)->memory->memoryRegions();
    if (std::none_of(regions.begin(), regions.end(), [&name](const MemoryRegion& r) { return r.name == name; })) {
        PyErr_SetString(PyExc_ValueError, "Attempt to set unknown memory region");
        return -1;
    }
    memoryOf(self)->region = name;
    MemoryRegion region;
    return select(self, region) ? 0 : -1;
}

// This shared getter selects the current region and converts one of its fields with
// PyLong_FromUnsignedLong. Null means select has already raised.
template <typename Value>
PyObject* regionValue(PyObject* self, Value (*value)(const MemoryRegion&)) {
    MemoryRegion region;
    return select(self, region) ? PyLong_FromUnsignedLong(value(region)) : nullptr;
}

PyObject* getIsBigEndian(PyObject* self, void*) {
    return regionValue<unsigned long>(self, [](const MemoryRegion& r) { return r.bigEndian ? 1ul : 0ul; });
}
PyObject* getLowAddress(PyObject* self, void*) { return regionValue<quint32>(self, low); }
PyObject* getHighAddress(PyObject* self, void*) { return regionValue<quint32>(self, high); }
PyObject* getIsReadOnly(PyObject* self, void*) {
    return regionValue<unsigned long>(self, [](const MemoryRegion& r) { return r.readOnly ? 1ul : 0ul; });
}

// The names follow kModes order and include only the modes in the region's bitmask.
PyObject* getModes(PyObject* self, void*) {
    MemoryRegion region;
    if (!select(self, region))
        return nullptr;
    QStringList names;
    for (const auto& entry : kModes)
        if (region.accessModes & entry.mode)
            names << QLatin1String(entry.shown);
    return python::textList(names);
}

// No region is selected here. Every listed name is returned in the plug-in's order, even when the
// current region is gone.
PyObject* getRegions(PyObject* self, void*) {
    QStringList names;
    for (const MemoryRegion& region : memoryOf(self)->memory->memoryRegions())
        names << region.name;
    return python::textList(names);
}

// Entries without a setter are read-only, so Python raises AttributeError when a script assigns to
// them.
PyGetSetDef memoryAttributes[] = {
    {python::name("verify"), getVerify, setVerify,
     python::name("Set to 1 to enable verification of memory reads and writes [RW]"), nullptr},
    {python::name("currentMode"), getCurrentMode, setCurrentMode,
     python::name("The currently active mode for accessing memory [RW]"), nullptr},
    {python::name("currentRegion"), getCurrentRegion, setCurrentRegion,
     python::name("The currently active memory region [RW]"), nullptr},
    {python::name("isBigEndian"), getIsBigEndian, nullptr,
     python::name("Returns 1 if the current region is bigendian [R]"), nullptr},
    {python::name("lowAddress"), getLowAddress, nullptr, python::name("Low address of current region [R]"), nullptr},
    {python::name("highAddress"), getHighAddress, nullptr, python::name("High address of current region [R]"), nullptr},
    {python::name("isReadOnly"), getIsReadOnly, nullptr,
     python::name("Returns 1 if the current region is read only [R]"), nullptr},
    {python::name("modes"), getModes, nullptr, python::name("List of available memory modes for accessing memory [R]"),
     nullptr},
    {python::name("regions"), getRegions, nullptr, python::name("List of available memory regions [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// This gives back the reference newMemory took, destroys the QString that placement new built, and
// then frees the object through its type.
void memoryDealloc(PyObject* self) {
    MemoryObject* memory = memoryOf(self);
    memory->memory->release();
    memory->region.~QString();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// The slots are filled only until the type is ready. PyType_Ready on a type that is already ready
// returns 0, so repeated calls succeed.
bool readyMemory() {
    if (!(MemoryType.tp_flags & Py_TPFLAGS_READY)) {
        MemoryType.tp_name = "Memory";
        MemoryType.tp_basicsize = sizeof(MemoryObject);
        MemoryType.tp_flags = Py_TPFLAGS_DEFAULT;
        MemoryType.tp_doc = "Provides access to memory";
        MemoryType.tp_methods = memoryMethods;
        MemoryType.tp_getset = memoryAttributes;
        MemoryType.tp_as_mapping = &memoryMapping;
        MemoryType.tp_as_sequence = &memorySequence;
        MemoryType.tp_dealloc = memoryDealloc;
    }
    return PyType_Ready(&MemoryType) == 0;
}

// An empty region list raises ValueError before anything is allocated or referenced. addRef
// follows a successful PyObject_New, so a failed allocation leaves the count untouched.
PyObject* newMemory(IMemory* source) {
    const QList<MemoryRegion> regions = source->memoryRegions();
    if (regions.isEmpty()) {
        PyErr_SetString(PyExc_ValueError, "The processor's memory has no regions");
        return nullptr;
    }
    auto* memory = PyObject_New(MemoryObject, &MemoryType);
    if (!memory)
        return nullptr;
    source->addRef();
    memory->memory = source;
    // A new object starts on the first listed region, in that region's default access mode.
    memory->position = 0;
    memory->space = regions.first().space;
    memory->mode = defaultAccessMode(regions.first());
    new (&memory->region) QString(regions.first().name);
    return reinterpret_cast<PyObject*>(memory);
}

// This is the position recorded by the last select or newMemory, not a fresh lookup.
int memoryRegionPosition(PyObject* memory) { return memoryOf(memory)->position; }

// The status picks a message, and the address is printed in upper-case hexadecimal. MemoryReadOnly
// at 0x1FFE gives "Write to ROM at address 0x1FFE". Unknown statuses share one text, and the
// result of raiseAccessError is passed back to the caller.
PyObject* raiseMemoryError(int status, quint32 address, QUnknownInterface* environment) {
    const char* text = nullptr;
    switch (status) {
    case MemoryBadPointer: text = "Bad pointer returned for address 0x%X"; break;
    case MemoryNoMemory: text = "No memory at address 0x%X"; break;
    case MemoryUninitialised: text = "Uninitialised memory at address 0x%X"; break;
    case MemoryReadOnly: text = "Write to ROM at address 0x%X"; break;
    case MemoryFailed: text = "Failed at address 0x%X"; break;
    default: text = "Unknown memory error at address 0x%X"; break;
    }
    return raiseAccessError(environment, QString::asprintf(text, address));
}

}  // namespace morrow::types
