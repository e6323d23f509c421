// Registration of the services' host classes. Overloads go in the order the registry's overload rule
// needs: among overloads with the same argument count the first that accepts the arguments wins, and a
// script nil is accepted by every parameter. So TemporaryPrefs.Set lists the text value first (a nil
// value stores a null text) and the object value last (anything else that has a host form), and MD5 of
// nil is the text overload (raising ArgumentNullError, as the byte one would). The same holds for the
// text-first hash and version overloads below, and MathUtils.Plus goes narrowest first (MathUtils.hpp).
#include "services/ServicesRegistration.hpp"

#include "platform/vm/Collections.hpp"
#include "services/APIHelper.hpp"
#include "services/AppProtoPool.hpp"
#include "services/CRC32.hpp"
#include "services/EncryptionMagic.hpp"
#include "services/MathUtils.hpp"
#include "services/NativeExtensions.hpp"
#include "services/SensitiveWordsNative.hpp"
#include "services/TemporaryPrefs.hpp"
#include "services/Utility.hpp"
#include "services/Version.hpp"

namespace gh::services {

namespace {

using lang::Bytes;
using lang::ObjectRef;
using lang::Text;
using Stream = lang::Ref<lang::MemoryStream>;

// Exposes the four tables as static fields and the members that work on them. TemporaryPrefs gets
// no constructor here, since everything scripts use on it is static.
void RegisterTemporaryPrefs(vm::HostReflection& r) {
    using P = TemporaryPrefs;
    // One dictionary instantiation for each value type among the tables exposed below. A table
    // with a further value type needs its own line here.
    vm::RegisterDictionaryType<Text, std::int32_t>();
    vm::RegisterDictionaryType<Text, bool>();
    vm::RegisterDictionaryType<Text, Text>();
    vm::RegisterDictionaryType<Text, lang::Value>();
    // All four Set overloads take two arguments, so their order decides which table a value lands
    // in. Set("k", nil) stops at the text overload and stores a null text in prefsString; it never
    // gets to the ObjectRef one. The const char* overload of the C++ class is left out because the
    // text overload already serves script strings.
    r.Register<P>("TemporaryPrefs")
        .StaticField("prefsInt", &P::prefsInt)
        .StaticField("prefsBoolean", &P::prefsBoolean)
        .StaticField("prefsString", &P::prefsString)
        .StaticField("prefsObject", &P::prefsObject)
        .Method("Set", static_cast<void (*)(const Text&, const Text&)>(&P::Set))
        .Method("Set", static_cast<void (*)(const Text&, std::int32_t)>(&P::Set))
        .Method("Set", static_cast<void (*)(const Text&, bool)>(&P::Set))
        .Method("Set", static_cast<void (*)(const Text&, const ObjectRef&)>(&P::Set))
        .Method("GetInt", &P::GetInt)
        .Method("GetBoolean", &P::GetBoolean)
        .Method("GetString", &P::GetString)
        .Method("GetObject", &P::GetObject)
        .Method("DeleteKeyInt", &P::DeleteKeyInt)
        .Method("DeleteKeyBoolean", &P::DeleteKeyBoolean)
        .Method("DeleteKeyString", &P::DeleteKeyString)
        .Method("DeleteKeyObject", &P::DeleteKeyObject);
}

// A function pointer carries no default arguments, so the two-argument Encrypt and Decrypt are
// small lambdas that call the C++ function and let it fill in the last parameter. The unary plus
// turns each lambda into a plain function pointer.
void RegisterEncryptionMagic(vm::HostReflection& r) {
    using E = EncryptionMagic;
    // The two forms of Encrypt, and of Decrypt, differ in argument count, so their order among
    // themselves is free. The two MD5 overloads both take one argument, and there the text form
    // must stay first.
    r.Register<E>("EncryptionMagic")
        .StaticField("Iterations", &E::Iterations)
        .StaticField("KeySize", &E::KeySize)
        .StaticField("Salt", &E::Salt)
        .Method(
            "Encrypt", +[](Bytes bytes, Text password) { return E::Encrypt(bytes, password); })
        .Method("Encrypt", static_cast<Bytes (*)(const Bytes&, const Text&, const Bytes&)>(&E::Encrypt))
        .Method(
            "Decrypt", +[](Bytes encrypted, Text password) { return E::Decrypt(encrypted, password); })
        .Method("Decrypt", static_cast<Bytes (*)(const Bytes&, const Text&, const Bytes&)>(&E::Decrypt))
        .Method("MD5", static_cast<Text (*)(const Text&)>(&E::MD5))
        .Method("MD5", static_cast<Text (*)(const Bytes&)>(&E::MD5))
        .Method("StringToBase64", &E::StringToBase64)
        .Method("Base64ToString", &E::Base64ToString)
        .Method("DecryptDEString", &E::DecryptDEString);
}

// Registers the hex digests together with the CRC32 class that they rest on. Utility gets no
// constructor; CRC32 gets two, one without arguments and one taking two unsigned numbers.
void RegisterChecksums(vm::HostReflection& r) {
    using U = Utility;
    // GetCRC32Hash has three one-argument overloads, so a nil goes to the text form, whose
    // ArgumentNullError speaks of a null input text even if the script meant bytes or a stream.
    r.Register<U>("Utility")
        .Method("GetMD5Hash", static_cast<Text (*)(const Text&)>(&U::GetMD5Hash))
        .Method("GetMD5Hash", static_cast<Text (*)(const Stream&)>(&U::GetMD5Hash))
        .Method("GetCRC32Hash", static_cast<Text (*)(const Text&)>(&U::GetCRC32Hash))
        .Method("GetCRC32Hash", static_cast<Text (*)(const Bytes&)>(&U::GetCRC32Hash))
        .Method("GetCRC32Hash", static_cast<Text (*)(const Stream&)>(&U::GetCRC32Hash))
        .Method("GetCrc", &U::GetCrc)
        .Method("VerifyMd5Hash", &U::VerifyMd5Hash)
        .Method("VerifyCrc32Hash", &U::VerifyCrc32Hash);
    // The Compute overloads take one, two and three arguments, so the argument count alone tells
    // them apart and their order does not matter.
    r.Register<CRC32>("CRC32")
        .Constructor<>()
        .Constructor<std::uint32_t, std::uint32_t>()
        .Method("Compute", static_cast<std::uint32_t (*)(const Bytes&)>(&CRC32::Compute))
        .Method("Compute", static_cast<std::uint32_t (*)(std::uint32_t, const Bytes&)>(&CRC32::Compute))
        .Method("Compute",
                static_cast<std::uint32_t (*)(std::uint32_t, std::uint32_t, const Bytes&)>(&CRC32::Compute));
}

// Text comes before the array among the constructors, which decides what nil means: Version(nil)
// is built from a null text, gets no parts and compares equal to "0", whereas the array
// constructor would raise ArgumentError.
void RegisterVersion(vm::HostReflection& r) {
    using V = Version;
    // The cast on Equals names the exact signature to expose, the one comparing with another
    // Version reference. It has to be kept in step with the declaration, const and noexcept
    // included.
    r.Register<V>("Version")
        .Constructor<Text>()
        .Constructor<Int32Array>()
        .Method("CompareTo", &V::CompareTo)
        .Method("HigherThan", &V::HigherThan)
        .Method("LowerThan", &V::LowerThan)
        .Method("Equals", static_cast<bool (V::*)(const lang::Ref<V>&) const noexcept>(&V::Equals));
}

// Three classes without a constructor entry, so scripts call their functions on the class and make
// no instances through this registration.
void RegisterHelpers(vm::HostReflection& r) {
    r.Register<APIHelper>("APIHelper")
        .Method("ClearMemoryStream", &APIHelper::ClearMemoryStream)
        .Method("WriteMemoryStream", &APIHelper::WriteMemoryStream)
        .Method("BeginSample", &APIHelper::BeginSample)
        .Method("EndSample", &APIHelper::EndSample);
    r.Register<NativeExtensions>("NativeExtensions")
        .Method("CustomStartsWith", &NativeExtensions::CustomStartsWith)
        .Method("CustomEndsWith", &NativeExtensions::CustomEndsWith);
    using M = MathUtils;
    // A pair that the int32 form accepts, such as 2 and 3, never gets to the other three. As
    // double stands before float, a pair that both accept is added in double precision. Moving a
    // wider form up would change the result type of existing script calls.
    r.Register<M>("MathUtils")
        .Method("Plus", static_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(&M::Plus))
        .Method("Plus", static_cast<std::uint32_t (*)(std::uint32_t, std::uint32_t)>(&M::Plus))
        .Method("Plus", static_cast<double (*)(double, double)>(&M::Plus))
        .Method("Plus", static_cast<float (*)(float, float)>(&M::Plus))
        .Method("Subtract", &M::Subtract)
        .Method("Multiply", &M::Multiply)
        .Method("Divide", &M::Divide);
}

// No name is registered twice here, so the order of these lines is free, unlike in the overloaded
// classes above.
void RegisterProtoPool(vm::HostReflection& r) {
    r.Register<AppProtoPool>("AppProtoPool")
        .Constructor<>()
        .Method("Put", &AppProtoPool::Put)
        .Method("Get", &AppProtoPool::Get)
        .Method("Clear", &AppProtoPool::Clear);
}

// Scripts can make their own filters, each with its own installed list.
void RegisterSensitiveWords(vm::HostReflection& r) {
    using S = SensitiveWordsNative;
    // SetWords(nil) goes to the list overload and so raises ArgumentError, not the
    // ArgumentNullError of the byte overload; either way the installed list stays. Words hands out
    // the installed list itself, so a script that edits it changes the list but not the hash set
    // beside it.
    r.Register<S>("SensitiveWordsNative")
        .Constructor<>()
        .Method("SetWords", static_cast<void (S::*)(const TextList&)>(&S::SetWords))
        .Method("SetWords", static_cast<void (S::*)(const Bytes&)>(&S::SetWords))
        .Method("SetWordsAsync", &S::SetWordsAsync)
        .Method("ContainsSensitiveWords", &S::ContainsSensitiveWords)
        .Method("IsSensitiveWords", &S::IsSensitiveWords)
        .Property("Words", &S::Words);
}

}  // namespace

// The array and list types go in before the classes whose signatures mention them. A new service
// needs a Register function above and a call here.
void RegisterServicesTypes(vm::HostReflection& reflection) {
    // The instantiations that Version and SensitiveWordsNative take and give (no-ops once registered).
    vm::RegisterArrayType<std::int32_t>();
    vm::RegisterListType<Text>();
    // Nothing here undoes earlier steps: if a later class name is taken, the classes registered
    // before it stay. A second call on the same registry raises at the first name,
    // "TemporaryPrefs".
    RegisterTemporaryPrefs(reflection);
    RegisterEncryptionMagic(reflection);
    RegisterChecksums(reflection);
    RegisterVersion(reflection);
    RegisterHelpers(reflection);
    RegisterSensitiveWords(reflection);
    RegisterProtoPool(reflection);
}

}  // namespace gh::services
