/*
 * Implements identifier symbols: their names, their slab-backed allocation, deep copies, and the
 * text each type code shows in messages. Objects of exactly t_symIdent's size come from one shared
 * slab allocator. clone() copies the scalar fields and rebuilds any body by cloning each of its
 * tokens.
 */
#include "dorasm/symbols.h"

#include "dorasm/slab.h"

#include "dorasm/messages.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"

namespace dorasm {

const std::string& t_symNotList::name() const {
    static const std::string empty;
    // A symbol without a name yields a shared empty string instead of dereferencing null.
    return name_ ? *name_ : empty;
}

t_symIdent::t_symIdent(const std::string* name, int typeCode) : t_symNotList(name), type_(typeCode) {}

t_symIdent::~t_symIdent() = default;

namespace {
SlabAllocator<sizeof(t_symIdent)>& identSlabs() {
    static auto* slabs = new SlabAllocator<sizeof(t_symIdent)>;  // outlives every static symbol
    return *slabs;
}
}  // namespace

void* t_symIdent::operator new(size_t size) {
    // Any other size, as for a class derived from this one, goes to the global heap.
    return size == sizeof(t_symIdent) ? identSlabs().allocate() : ::operator new(size);
}

void t_symIdent::operator delete(void* pointer, size_t size) {
    // The same size test as in operator new, so each block goes back to the allocator it came
    // from.
    if (size == sizeof(t_symIdent))
        identSlabs().release(pointer);
    else
        ::operator delete(pointer);
}

const char* t_symIdent::description() const { return typeDescription(type_); }

t_symNotList* t_symIdent::clone() const {
    auto* copy = new t_symIdent(namePointer(), type_);
    copy->intValue = intValue;
    copy->floatValue = floatValue;
    copy->withParentheses = withParentheses;
    copy->parameterCount = parameterCount;
    copy->parameterIndex = parameterIndex;
    // The copy gets a list of its own holding cloned tokens, so copy and original never share a
    // token.
    if (body) {
        copy->body = std::make_unique<TokenList>();
        for (t_token* token = body->firstRaw(); token; token = token->nextRaw())
            copy->body->append(token->clone());
    }
    return copy;
}

const char* typeDescription(int typeCode) {
    switch (typeCode) {
    case type::Define: return "<.define symbol>";
    case type::Float24: return "<24-bit precision floating point number>";
    case type::Integer: return "<integer>";
    case type::String: return "<string>";
    case type::GroupUse:
    case type::GroupDefinition: return "<.defgroup name>";
    case type::SegmentDefinition: return "<.defsegment name>";
    case type::Module: return "<module name>";
    case type::Label: return "<label>";
    case type::Float16: return "<16-bit precision floating point number>";
    case type::Identifier:
    case type::MacroParameter: return "<identifier>";
    // Any code not listed here, including GroupUse's partners outside this list, is described as
    // "<token>".
    default: return "<token>";
    }
}

}  // namespace dorasm
