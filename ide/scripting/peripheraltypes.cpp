// Peripherals, Peripheral and PeripheralReg: the chip's peripheral
// registers in the shape of its description, read afresh when a processor's
// "peripherals" is asked for; a register's value goes through memory as the
// peripheral view's does.
#include "pythonsupport.h"

#include "morrow/debugger/peripheralparser.h"
#include "morrow/debugger/peripheralwidget.h"
#include "morrow/scripting/objectmodel.h"
#include "scripttypes.h"

#include <new>

namespace morrow::types {

// All three are filled by readyType and readied together in readyPeripherals.
PyTypeObject PeripheralsType = python::typeObject();
PyTypeObject PeripheralType = python::typeObject();
PyTypeObject PeripheralRegType = python::typeObject();

namespace {

struct PeripheralsObject {
    // memory holds a reference taken in newPeripherals and released in peripheralsDealloc.
    PyObject_HEAD IMemory* memory;
    // Built with placement new because PyObject_New allocates raw memory and runs no C++
    // constructors; it is destroyed by hand in the dealloc.
    QList<PeripheralInfo> peripherals;
};

struct PeripheralObject {
    // Holds its own memory reference, taken in newPeripheral and released in peripheralDealloc, so
    // it outlives the Peripherals it came from.
    PyObject_HEAD IMemory* memory;
    PeripheralInfo peripheral;
};

// The helper holds the reference to the memory.
struct PeripheralRegObject {
    PyObject_HEAD IMemory* memory;
    PeripheralRegister reg;
    // Constructed after reg and destroyed before it in regDealloc.
    PeripheralHelper helper;
};

// These casts are valid because PyObject_HEAD is the first member of each struct.
PeripheralsObject* peripheralsOf(PyObject* self) { return reinterpret_cast<PeripheralsObject*>(self); }
PeripheralObject* peripheralOf(PyObject* self) { return reinterpret_cast<PeripheralObject*>(self); }
PeripheralRegObject* regOf(PyObject* self) { return reinterpret_cast<PeripheralRegObject*>(self); }

template <typename Item>
PyObject* namesOf(const QList<Item>& items) {
    QStringList names;
    for (const Item& item : items)
        names << item.name;
    return python::textList(names);
}

// The first item of the name; null with KeyError "<text>" ('%1' the name).
template <typename Item>
const Item* itemNamed(const QList<Item>& items, PyObject* key, const char* error) {
    QString name;
    // A key that is not text returns null without a KeyError.
    if (!python::toText(key, name))
        return nullptr;
    for (const Item& item : items)
        if (item.name == name)
            return &item;
    PyErr_SetString(PyExc_KeyError, QString::fromLatin1(error).arg(name).toLatin1().constData());
    return nullptr;
}

PyObject* newPeripheral(const PeripheralInfo& info, IMemory* memory) {
    // Each lookup builds a new object with its own copy of the description, so two lookups of one
    // name give two distinct objects.
    auto* object = PyObject_New(PeripheralObject, &PeripheralType);
    if (!object)
        return nullptr;
    memory->addRef();
    object->memory = memory;
    // The copy is placed into raw memory from PyObject_New.
    new (&object->peripheral) PeripheralInfo(info);
    return reinterpret_cast<PyObject*>(object);
}

PyObject* newPeripheralReg(const PeripheralRegister& reg, IMemory* memory) {
    auto* object = PyObject_New(PeripheralRegObject, &PeripheralRegType);
    if (!object)
        return nullptr;
    object->memory = memory;
    new (&object->reg) PeripheralRegister(reg);
    new (&object->helper) PeripheralHelper();
    // The helper gets the memory it reads and writes the register through.
    object->helper.setMemory(memory);
    return reinterpret_cast<PyObject*>(object);
}

// --- Peripherals ---------------------------------------------------------------

Py_ssize_t peripheralsLength(PyObject* self) { return peripheralsOf(self)->peripherals.size(); }

PyObject* peripheralsItem(PyObject* self, PyObject* key) {
    // Looks up by name and takes the first match; an unknown name raises KeyError with the name in
    // the message.
    const PeripheralInfo* found = itemNamed(peripheralsOf(self)->peripherals, key, "Unknown peripheral '%1'");
    return found ? newPeripheral(*found, peripheralsOf(self)->memory) : nullptr;
}

// With no assignment slot, Python raises TypeError for `peripherals[name] = x`.
PyMappingMethods peripheralsMapping = {peripheralsLength, peripheralsItem, nullptr};

PyObject* getPeripheralNames(PyObject* self, void*) { return namesOf(peripheralsOf(self)->peripherals); }

// Exposed as an attribute, not a method, so scripts write `peripherals.keys`, not
// `peripherals.keys()`.
PyGetSetDef peripheralsAttributes[] = {
    {python::name("keys"), getPeripheralNames, nullptr, python::name("Returns list of peripheral names [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void peripheralsDealloc(PyObject* self) {
    PeripheralsObject* object = peripheralsOf(self);
    // Releases the reference taken at creation, then destroys the list by hand, because tp_free
    // only frees the raw memory.
    object->memory->release();
    object->peripherals.~QList();
    Py_TYPE(self)->tp_free(self);
}

// --- Peripheral ----------------------------------------------------------------

Py_ssize_t peripheralLength(PyObject* self) { return peripheralOf(self)->peripheral.registers.size(); }

PyObject* peripheralItem(PyObject* self, PyObject* key) {
    // Each lookup makes a new PeripheralReg that shares this peripheral's memory.
    const PeripheralRegister* found = itemNamed(peripheralOf(self)->peripheral.registers, key, "Unknown register '%1'");
    return found ? newPeripheralReg(*found, peripheralOf(self)->memory) : nullptr;
}

PyMappingMethods peripheralMapping = {peripheralLength, peripheralItem, nullptr};

PyObject* getRegisterNames(PyObject* self, void*) { return namesOf(peripheralOf(self)->peripheral.registers); }

PyGetSetDef peripheralAttributes[] = {{python::name("keys"), getRegisterNames, nullptr,
                                       python::name("Returns list of peripheral register names [R]"), nullptr},
                                      {nullptr, nullptr, nullptr, nullptr, nullptr}};

void peripheralDealloc(PyObject* self) {
    PeripheralObject* object = peripheralOf(self);
    object->memory->release();
    object->peripheral.~PeripheralInfo();
    Py_TYPE(self)->tp_free(self);
}

// --- PeripheralReg -------------------------------------------------------------

// The register in access units of its region, each `bits` wide.
int partBits(const PeripheralRegObject* object) { return 8 * object->helper.accessMode(object->reg); }
// Guards the 64-bit case because shifting a 64-bit value by 64 is undefined. For example, bits 8
// gives 0xFF and bits 64 gives all ones.
quint64 partMask(int bits) { return bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1; }

// Parts beyond bit 63 of a wider register are not combined.
PyObject* getValue(PyObject* self, void*) {
    // Fails before any memory access when needDebugging refuses.
    if (!needDebugging("peripheral"))
        return nullptr;
    const PeripheralRegObject* object = regOf(self);
    const int bits = partBits(object);
    const int units = object->helper.units(object->reg);
    quint64 value = 0;
    // Part k lands at bit k*bits. With bits 16 and two units, for example, part 0 fills bits 0–15
    // and part 1 fills bits 16–31.
    for (int part = 0; part < units; ++part) {
        quint32 unit = 0;
        const int status = object->helper.readRegister(object->reg, &unit, part);
        // The first failed read aborts, and the error reports the register's address truncated to
        // 32 bits.
        if (status != MemoryOk)
            return raiseMemoryError(status, static_cast<quint32>(object->reg.address), object->memory);
        // A part that starts at bit 64 or beyond is still read, and a failed read of it still
        // aborts, but it is not added to the value.
        if (part * bits < 64)
            value |= (unit & partMask(bits)) << (part * bits);
    }
    return PyLong_FromUnsignedLongLong(value);
}

int setValue(PyObject* self, PyObject* value, void*) {
    // Checks run in order: debugging, then writability, then the value's type, and only then the
    // writes.
    if (!needDebugging("peripheral"))
        return -1;
    const PeripheralRegObject* object = regOf(self);
    if (!object->reg.writable)
        return raiseIOError(QStringLiteral("Register is not writable")), -1;
    // A null value means the attribute is being deleted, which raises ValueError like a
    // non-integer does.
    if (!value || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_ValueError, "Value must be an integer");
        return -1;
    }
    // Takes the integer modulo 2^64 without an overflow error, so -1 writes all ones.
    const quint64 word = PyLong_AsUnsignedLongLongMask(value);
    const int bits = partBits(object);
    const int units = object->helper.units(object->reg);
    for (int part = 0; part < units; ++part) {
        // Splits the word the same way getValue joins it; parts starting at bit 64 or beyond are
        // written as zero.
        const quint64 unit = part * bits < 64 ? (word >> (part * bits)) & partMask(bits) : 0;
        const int status = object->helper.writeRegister(object->reg, static_cast<quint32>(unit), part);
        // Stops at the first failing part; parts already written keep their new values.
        if (status != MemoryOk)
            return raiseMemoryError(status, static_cast<quint32>(object->reg.address), object->memory), -1;
    }
    // Refreshes with flag 1, which is skipped while scripts have turned UI updates off.
    ObjectModel::instance()->updateUI(1, false);
    return 0;
}

PyObject* getName(PyObject* self, void*) { return python::fromText(regOf(self)->reg.name); }
PyObject* getAddress(PyObject* self, void*) {
    // The address is truncated to 32 bits.
    return PyLong_FromUnsignedLong(static_cast<quint32>(regOf(self)->reg.address));
}
PyObject* getWidth(PyObject* self, void*) { return PyLong_FromLong(regOf(self)->reg.width); }

// The description names a region, which the parser keeps as its space.
PyObject* getRegion(PyObject* self, void*) {
    const PeripheralRegObject* object = regOf(self);
    for (const MemoryRegion& region : object->memory->memoryRegions())
        if (region.space == object->reg.region)
            return python::fromText(region.name);
    return PyErr_Format(PyExc_IndexError, "The register's memory region %d is not listed", object->reg.region);
}

template <bool PeripheralRegister::*flag>
PyObject* getFlag(PyObject* self, void*) {
    return PyLong_FromLong(regOf(self)->reg.*flag ? 1 : 0);
}

// value is the only attribute with a setter; assigning any other attribute raises AttributeError.
PyGetSetDef regAttributes[] = {
    {python::name("name"), getName, nullptr, python::name("Returns the name of the register [R]"), nullptr},
    {python::name("value"), getValue, setValue, python::name("Returns the contents of the register [RW]"), nullptr},
    {python::name("address"), getAddress, nullptr, python::name("Returns the memory address of the register [R]"),
     nullptr},
    {python::name("region"), getRegion, nullptr, python::name("Returns the memory region of the register [R]"),
     nullptr},
    {python::name("width"), getWidth, nullptr, python::name("Returns the width of the register in bits [R]"), nullptr},
    {python::name("isReadable"), getFlag<&PeripheralRegister::readable>, nullptr,
     python::name("Returns 1 if this register can be read [R]"), nullptr},
    {python::name("isWritable"), getFlag<&PeripheralRegister::writable>, nullptr,
     python::name("Returns 1 if this register can be written to [R]"), nullptr},
    {python::name("isAvoidRead"), getFlag<&PeripheralRegister::avoidRead>, nullptr,
     python::name("Returns 1 if reads from this register should be avoided [R]"), nullptr},
    {python::name("isAvoidWrite"), getFlag<&PeripheralRegister::avoidWrite>, nullptr,
     python::name("Returns 1 if writes to this register should be avoided [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void regDealloc(PyObject* self) {
    PeripheralRegObject* object = regOf(self);
    // Members are destroyed in reverse of their construction order in newPeripheralReg.
    object->helper.~PeripheralHelper();
    object->reg.~PeripheralRegister();
    Py_TYPE(self)->tp_free(self);
}

void readyType(PyTypeObject& type, const char* name, const char* doc, Py_ssize_t size, PyGetSetDef* attributes,
               PyMappingMethods* mapping, destructor dealloc) {
    // Slots are filled only while the type is not ready, so a second readyPeripherals call leaves
    // the types untouched; the caller runs PyType_Ready.
    if (type.tp_flags & Py_TPFLAGS_READY)
        return;
    type.tp_name = name;
    type.tp_doc = doc;
    type.tp_basicsize = size;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_getset = attributes;
    type.tp_as_mapping = mapping;
    type.tp_dealloc = dealloc;
}

}  // namespace

bool readyPeripherals() {
    readyType(PeripheralsType, "Peripherals", "Provides access to peripheral registers", sizeof(PeripheralsObject),
              peripheralsAttributes, &peripheralsMapping, peripheralsDealloc);
    readyType(PeripheralType, "Peripheral", "Provides access to a single peripheral and its registers",
              sizeof(PeripheralObject), peripheralAttributes, &peripheralMapping, peripheralDealloc);
    readyType(PeripheralRegType, "PeripheralReg", "Provides access to a single peripheral register",
              sizeof(PeripheralRegObject), regAttributes, nullptr, regDealloc);
    // && stops at the first failure, so the types after a failing one are not readied.
    return PyType_Ready(&PeripheralsType) == 0 && PyType_Ready(&PeripheralType) == 0 &&
           PyType_Ready(&PeripheralRegType) == 0;
}

PyObject* newPeripherals(IPeripherals* peripherals, IMemory* memory) {
    // The description is parsed again on every call, so each Peripherals object is a fresh
    // snapshot.
    QList<PeripheralInfo> parsed;
    {
        // The parser's messages go nowhere here: the script gets the error.
        PeripheralParser parser;
        parser.setSources(peripherals, memory);
        // A parse failure is reported to the script as a KeyError.
        if (!parser.parse(parsed)) {
            PyErr_SetString(PyExc_KeyError,
                            "Error parsing peripherals specification. See debug output window for details");
            return nullptr;
        }
    }
    auto* object = PyObject_New(PeripheralsObject, &PeripheralsType);
    if (!object)
        return nullptr;
    // Taken only after the object exists, so a failed allocation leaves the count unchanged.
    memory->addRef();
    object->memory = memory;
    // The parsed list is moved into the raw memory, not copied.
    new (&object->peripherals) QList<PeripheralInfo>(std::move(parsed));
    return reinterpret_cast<PyObject*>(object);
}

}  // namespace morrow::types
