// Registration of the services' host classes. Overloads go in the order the registry's overload rule
// needs: among overloads with the same argument count the first that accepts the arguments wins, and a
// script nil is accepted by every parameter. So TemporaryPrefs.Set lists the text value first (a nil
// value stores a null text) and the object value last (anything else that has a host form), and MD5 of
// nil is the text overload (raising ArgumentNullError, as the byte one would).
#include "services/ServicesRegistration.hpp"

#include "services/EncryptionMagic.hpp"
#include "services/TemporaryPrefs.hpp"

namespace gh::services {

namespace {

using lang::Bytes;
using lang::ObjectRef;
using lang::Text;

void RegisterTemporaryPrefs(vm::HostReflection& r) {
    using P = TemporaryPrefs;
    r.Register<P>("TemporaryPrefs")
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

void RegisterEncryptionMagic(vm::HostReflection& r) {
    using E = EncryptionMagic;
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

}  // namespace

void RegisterServicesTypes(vm::HostReflection& reflection) {
    RegisterTemporaryPrefs(reflection);
    RegisterEncryptionMagic(reflection);
}

}  // namespace gh::services
