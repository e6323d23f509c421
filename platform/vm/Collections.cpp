// The instantiation table: entries in unique_ptrs that are never released, filed by C++ type, by class
// (arrays and lists) and by full name. One recursive mutex covers a whole registration (naming, the
// class's registration, filing), so two threads registering the same instantiation register it once; it
// is recursive because naming a tuple-keyed instance registers its tuple first.
#include "platform/vm/Collections.hpp"

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace gh::vm {

namespace {

// Builds, files and looks up the script-visible classes of collection instantiations. Registration
// goes through AddCollectionType, which derives the full name from the type arguments, lets a
// define callback add the class to the global HostReflection, and then files the finished entry.
// The member functions below fill such a class with methods that take boxed Values and reach the
// instance through a shared face such as BoxedDictionary. Lookups take the same mutex and hand out
// plain pointers, which stay valid because entries are only appended. CreateInstance goes from a
// full name to its entry and runs a matching constructor.
struct CollectionTable {
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<CollectionType>> entries;
    std::unordered_map<std::type_index, const CollectionType*> byType;
    std::unordered_map<const HostClass*, const CollectionType*> sequences;
    // The keys are views into each entry's own fullName, so that string must not change once
    // filed. Growth of the entries vector does not disturb them, as each entry has its own heap
    // allocation.
    std::unordered_map<std::string_view, const CollectionType*> byName;
};

CollectionTable& Table() {
    static CollectionTable* table = new CollectionTable();  // never destroyed: entries stay valid
    return *table;
}

// Gives the part of the name before the angle bracket. Arrays have no prefix, since NameOf builds
// their names from the element alone and returns before it gets here.
const char* PrefixOf(CollectionKind kind) {
    switch (kind) {
        case CollectionKind::List:
            return "Collections.List";
        case CollectionKind::Dictionary:
            return "Collections.Dictionary";
        case CollectionKind::SortedDictionary:
            return "Collections.SortedDictionary";
        case CollectionKind::HashSet:
            return "Collections.HashSet";
        case CollectionKind::Tuple:
            return "Lang.Tuple";
        case CollectionKind::ConcurrentQueue:
            return "Collections.Concurrent.ConcurrentQueue";
        case CollectionKind::ConcurrentDictionary:
            return "Collections.Concurrent.ConcurrentDictionary";
        case CollectionKind::Array:
            break;
    }
    return "";
}

// Arguments are joined by a comma without a space, and lookups by name need exactly this spelling.
// A Dictionary over arguments named A and B becomes "Collections.Dictionary<A,B>", while an array
// of A becomes "A[]". An array without an argument raises from at(0).
std::string NameOf(CollectionKind kind, const std::vector<TypeArgument>& arguments) {
    if (kind == CollectionKind::Array) {
        return arguments.at(0).name + "[]";
    }
    std::string name = PrefixOf(kind);
    name += '<';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        name += (i ? "," : "") + arguments[i].name;
    }
    return name + '>';
}

}  // namespace

namespace detail {

// Returns the existing entry when the C++ type is already filed, in which case neither the naming
// callbacks nor define run again. Otherwise it needs at least one name, because the first argument
// also serves as the element.
const CollectionType& AddCollectionType(const std::type_info& cpp, CollectionKind kind,
                                        std::initializer_list<NameArgument> names, DefineCollection define) {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.byType.find(std::type_index(cpp)); it != table.byType.end()) {
        return *it->second;
    }
    std::vector<TypeArgument> arguments;
    // A naming callback may come back into this function and add entries of its own, so no
    // iterator into the table is kept across this loop.
    for (NameArgument name : names) {
        arguments.push_back(name());
    }
    auto type = std::make_unique<CollectionType>();
    type->fullName = NameOf(kind, arguments);
    // The element's name and type are copied here, before the loop below moves the strings out of
    // the arguments.
    type->elementName = arguments.at(0).name;
    type->elementType = arguments.at(0).type;
    // Two parallel lists come out of this: arguments holds the names that make up the full name,
    // argumentTypes the declared types that the member functions use for parameters and results.
    for (TypeArgument& a : arguments) {
        type->arguments.push_back(std::move(a.name));
        type->argumentTypes.push_back(std::move(a.type));
    }
    type->kind = kind;
    type->isList = kind == CollectionKind::List;
    type->cpp = &cpp;
    // The names, types and kind must be filled in by now, because define and the member functions
    // read them from the entry. The entry is filed only afterwards, so if define raises, the table
    // holds nothing for this type.
    define(HostReflection::Global(), *type);
    // The class is found again by name, so define has to register it under exactly type->fullName,
    // as AddInstanceClass does.
    type->cls = HostReflection::Global().Find(type->fullName);
    const CollectionType* p = type.get();
    table.entries.push_back(std::move(type));
    table.byType.emplace(std::type_index(cpp), p);
    table.byName.emplace(p->fullName, p);
    // Only arrays and lists are filed by class; this map is what FindCollectionType and
    // CollectionTypes consult, so the other kinds do not show up there.
    if (kind == CollectionKind::Array || kind == CollectionKind::List) {
        table.sequences.emplace(p->cls, p);
    }
    return *p;
}

namespace {

// Casting a null pointer gives null, so a missing instance and one that does not implement C end
// in the same NullReferenceError.
template <class C>
C& Face(const lang::ObjectRef& self, const std::string& member) {
    auto* p = dynamic_cast<C*>(self.get());
    if (!p) {
        throw lang::NullReferenceError("Failed to call '" + member + "': the instance is missing.");
    }
    return *p;
}

// Adds method `name` of `cls` taking `params`, giving `result`, run by `body` on the instance's face C.
template <class C, class Body>
void AddMethod(HostClass& cls, const char* name, std::vector<std::string> params, std::string result,
               Body body) {
    std::vector<HostTypeName> declared;
    for (std::string& p : params) {
        declared.push_back({std::move(p)});
    }
    // The full member name and the count are worked out once here and captured by value, because
    // the closure outlives this call and declared is moved away below.
    std::string member = cls.FullName() + "." + name;
    std::size_t count = declared.size();
    HostClassBuilder<C>(cls).Custom(
        name, false, 0, std::move(declared), {std::move(result)},
        [member, count, body](const lang::ObjectRef& self, std::span<const lang::Value> args,
                              std::span<const Ref<DomainType>>) -> lang::Value {
            // The count is checked first, so the bodies can index their arguments without a test
            // of their own, and a wrong count is reported before a missing instance.
            CheckArgCount(args, count, member);
            return body(Face<C>(self, member), args);
        });
}

}  // namespace

// Registers the class under the entry's full name with a single constructor. The concrete C++ type
// is not known here, so isInstance does the type test and make builds the object from the boxed
// arguments.
HostClass& AddInstanceClass(HostReflection& r, const CollectionType& type, const std::type_info& cpp,
                            bool (*isInstance)(const lang::Object&), std::vector<HostTypeName> params,
                            MakeInstance make) {
    HostClass& cls = r.Add(type.fullName, "object", &cpp, isInstance);
    // Read before params is moved into the constructor's declaration.
    std::size_t count = params.size();
    std::string what = type.fullName;
    HostClassBuilder<lang::Object>(cls).CustomConstructor(
        std::move(params),
        [make, count, what](const lang::ObjectRef&, std::span<const lang::Value> args,
                            std::span<const Ref<DomainType>>) -> lang::Value {
            CheckArgCount(args, count, what);
            return lang::Value(make(args));
        });
    return cls;
}

// Serves both dictionary kinds. The concurrent one gets TryAdd and TryRemove in place of Add and
// Remove, and IsEmpty besides; the rest is the same.
void AddDictionaryMembers(HostClass& cls, const CollectionType& type) {
    using D = lang::BoxedDictionary;
    // KeyValuePair is registered along with the dictionary, so scripts do not depend on
    // RegisterCollectionTypes having run first.
    RegisterKeyValuePair();
    const std::string& k = type.argumentTypes.at(0);
    const std::string& v = type.argumentTypes.at(1);
    bool concurrent = type.kind == CollectionKind::ConcurrentDictionary;
    HostClassBuilder<D>(cls).Property("Count", &D::Count);
    if (concurrent) {
        HostClassBuilder<D>(cls).Property("IsEmpty", &D::IsEmpty);
    }
    // The declared result follows the kind just as the body does: bool from TryAddBoxed, or void
    // with an empty Value after AddBoxed. The two conditions must stay in step.
    AddMethod<D>(cls, concurrent ? "TryAdd" : "Add", {k, v}, concurrent ? "bool" : "void",
                 [concurrent](D& d, std::span<const lang::Value> a) {
                     if (concurrent) {
                         return lang::Value(d.TryAddBoxed(a[0], a[1]));
                     }
                     d.AddBoxed(a[0], a[1]);
                     return lang::Value();
                 });
    AddMethod<D>(cls, "get_Item", {k}, v,
                 [](D& d, std::span<const lang::Value> a) { return d.GetBoxed(a[0]); });
    AddMethod<D>(cls, "set_Item", {k, v}, "void", [](D& d, std::span<const lang::Value> a) {
        d.SetBoxed(a[0], a[1]);
        return lang::Value();
    });
    AddMethod<D>(cls, "ContainsKey", {k}, "bool",
                 [](D& d, std::span<const lang::Value> a) { return lang::Value(d.ContainsKeyBoxed(a[0])); });
    AddMethod<D>(cls, concurrent ? "TryRemove" : "Remove", {k}, "bool",
                 [](D& d, std::span<const lang::Value> a) { return lang::Value(d.RemoveBoxed(a[0])); });
    HostClassBuilder<D>(cls).Method("Clear", &D::Clear).Method("GetEnumerator", &D::GetEnumerator);
}

void AddHashSetMembers(HostClass& cls, const CollectionType& type) {
    using S = lang::BoxedSet;
    const std::string& t = type.argumentTypes.at(0);
    HostClassBuilder<S>(cls).Property("Count", &S::Count);
    AddMethod<S>(cls, "Add", {t}, "bool",
                 [](S& s, std::span<const lang::Value> a) { return lang::Value(s.AddBoxed(a[0])); });
    AddMethod<S>(cls, "Contains", {t}, "bool",
                 [](S& s, std::span<const lang::Value> a) { return lang::Value(s.ContainsBoxed(a[0])); });
    AddMethod<S>(cls, "Remove", {t}, "bool",
                 [](S& s, std::span<const lang::Value> a) { return lang::Value(s.RemoveBoxed(a[0])); });
    HostClassBuilder<S>(cls).Method("Clear", &S::Clear).Method("GetEnumerator", &S::GetEnumerator);
}

void AddQueueMembers(HostClass& cls, const CollectionType& type) {
    using Q = lang::BoxedQueue;
    const std::string& t = type.argumentTypes.at(0);
    HostClassBuilder<Q>(cls).Property("Count", &Q::Count).Property("IsEmpty", &Q::IsEmpty);
    AddMethod<Q>(cls, "Enqueue", {t}, "void", [](Q& q, std::span<const lang::Value> a) {
        q.EnqueueBoxed(a[0]);
        return lang::Value();
    });
    // The script gets the item itself and no success flag, hence the declared result t. An empty
    // Value comes back if the call leaves out unset, which a script cannot tell from an item that
    // is itself empty.
    AddMethod<Q>(cls, "TryDequeue", {}, t, [](Q& q, std::span<const lang::Value>) {
        lang::Value out;
        q.TryDequeueBoxed(out);
        return out;
    });
    AddMethod<Q>(cls, "TryPeek", {}, t, [](Q& q, std::span<const lang::Value>) {
        lang::Value out;
        q.TryPeekBoxed(out);
        return out;
    });
    HostClassBuilder<Q>(cls).Method("Clear", &Q::Clear).Method("GetEnumerator", &Q::GetEnumerator);
}

void AddTupleMembers(HostClass& cls, const CollectionType& type) {
    using T = lang::BoxedTuple;
    constexpr lang::Value (T::*items[])() const = {&T::Item1Boxed, &T::Item2Boxed, &T::Item3Boxed};
    const char* names[] = {"Item1", "Item2", "Item3"};
    // A property is added for each type argument, up to the three that BoxedTuple's getters listed
    // here cover: a tuple of two gets Item1 and Item2 only.
    for (std::size_t i = 0; i < type.arguments.size() && i < 3; ++i) {
        HostClassBuilder<T>(cls).Property(names[i], items[i]);
    }
}

// Reached from RegisterCollectionTypes and from every dictionary registration, so the once flag
// keeps the class from being registered twice.
void RegisterKeyValuePair() {
    static std::once_flag once;
    std::call_once(once, [] {
        HostReflection::Global()
            .Register<lang::KeyValuePair>(std::string(lang::KeyValuePair::kTypeName))
            .Property("Key", &lang::KeyValuePair::Key)
            .Property("Value", &lang::KeyValuePair::Value);
    });
}

}  // namespace detail

// Registers a starting set of arrays and lists over boxed values, 32-bit integers and text.
void RegisterCollectionTypes() {
    detail::RegisterKeyValuePair();
    RegisterArrayType<lang::Value>();
    RegisterArrayType<std::int32_t>();
    RegisterArrayType<lang::Text>();
    RegisterListType<lang::Value>();
    RegisterListType<std::int32_t>();
    RegisterListType<lang::Text>();
}

// Arrays and lists only, in the order they were registered. The result is a copy, so the caller
// walks it without holding the lock.
std::vector<const CollectionType*> CollectionTypes() {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    std::vector<const CollectionType*> out;
    for (const auto& e : table.entries) {
        if (table.sequences.count(e->cls)) {
            out.push_back(e.get());
        }
    }
    return out;
}

// Null for a class that is no array or list, even when it is another registered instantiation such
// as a dictionary.
const CollectionType* FindCollectionType(const HostClass& cls) {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.sequences.find(&cls);
    return it == table.sequences.end() ? nullptr : it->second;
}

// Every kind, in registration order; a tuple registered while naming another instance comes before
// that instance.
std::vector<const CollectionType*> Instantiations() {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    std::vector<const CollectionType*> out;
    for (const auto& e : table.entries) {
        out.push_back(e.get());
    }
    return out;
}

const CollectionType* FindInstantiation(std::string_view fullName) {
    CollectionTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.byName.find(fullName);
    return it == table.byName.end() ? nullptr : it->second;
}

// Looks at the spelling alone and does not consult the table: "A[]" and "B<A>" pass whether
// registered or not, while "B<A" fails.
bool IsInstanceName(std::string_view fullName) {
    return fullName.ends_with("[]") ||
           (fullName.find('<') != std::string_view::npos && fullName.ends_with('>'));
}

// Does not register anything on demand: an unknown name raises InvalidOperationError, as does an
// argument count that no constructor takes.
lang::ObjectRef CreateInstance(std::string_view fullName, std::span<const lang::Value> args) {
    const CollectionType* type = FindInstantiation(fullName);
    if (!type) {
        throw lang::InvalidOperationError("Failed to create '" + std::string(fullName) +
                                          "': the instantiation is not registered.");
    }
    // The first constructor with the right number of parameters wins; argument types are not
    // compared here.
    for (const HostMethodInfo& c : type->cls->Constructors()) {
        if (c.parameters.size() == args.size()) {
            // There is no instance yet, so self is null; the constructor closure made by
            // AddInstanceClass ignores it.
            return c.invoke(nullptr, args, {}).Get<lang::ObjectRef>();
        }
    }
    throw lang::InvalidOperationError("Failed to create '" + type->fullName +
                                      "': it has no constructor taking " + std::to_string(args.size()) +
                                      " arguments.");
}

}  // namespace gh::vm
