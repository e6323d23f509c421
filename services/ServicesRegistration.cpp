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
        .Method("Set", ByValue<static_cast<void (*)(const Text&, const Text&)>(&P::Set)>)
        .Method("Set", ByValue<static_cast<void (*)(const Text&, std::int32_t)>(&P::Set)>)
        .Method("Set", ByValue<static_cast<void (*)(const Text&, bool)>(&P::Set)>)
        .Method("Set", ByValue<static_cast<void (*)(const Text&, const ObjectRef&)>(&P::Set)>)
        .Method("GetInt", ByValue<&P::GetInt>)
        .Method("GetBoolean", ByValue<&P::GetBoolean>)
        .Method("GetString", ByValue<&P::GetString>)
        .Method("GetObject", ByValue<&P::GetObject>)
        .Method("DeleteKeyInt", ByValue<&P::DeleteKeyInt>)
        .Method("DeleteKeyBoolean", ByValue<&P::DeleteKeyBoolean>)
        .Method("DeleteKeyString", ByValue<&P::DeleteKeyString>)
        .Method("DeleteKeyObject", ByValue<&P::DeleteKeyObject>);
}

void RegisterEncryptionMagic(vm::HostReflection& r) {
    using E = EncryptionMagic;
    r.Register<E>("EncryptionMagic")
        .StaticField("Iterations", &E::Iterations)
        .StaticField("KeySize", &E::KeySize)
        .StaticField("Salt", &E::Salt)
        .Method(
            "Encrypt", +[](Bytes bytes, Text password) { return E::Encrypt(bytes, password); })
        .Method("Encrypt",
                ByValue<static_cast<Bytes (*)(const Bytes&, const Text&, const Bytes&)>(&E::Encrypt)>)
        .Method(
            "Decrypt", +[](Bytes encrypted, Text password) { return E::Decrypt(encrypted, password); })
        .Method("Decrypt",
                ByValue<static_cast<Bytes (*)(const Bytes&, const Text&, const Bytes&)>(&E::Decrypt)>)
        .Method("MD5", ByValue<static_cast<Text (*)(const Text&)>(&E::MD5)>)
        .Method("MD5", ByValue<static_cast<Text (*)(const Bytes&)>(&E::MD5)>)
        .Method("StringToBase64", ByValue<&E::StringToBase64>)
        .Method("Base64ToString", ByValue<&E::Base64ToString>)
        .Method("DecryptDEString", ByValue<&E::DecryptDEString>);
}

}  // namespace

void RegisterServicesTypes(vm::HostReflection& reflection) {
    RegisterTemporaryPrefs(reflection);
    RegisterEncryptionMagic(reflection);
}

}  // namespace gh::services
