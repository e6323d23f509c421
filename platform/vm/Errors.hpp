// Errors of the interpreter layer. A script error reaches the host as ScriptError (message, Lua traceback,
// chunk name of the assembly where it was raised); host exceptions that cross a script come back unchanged.
#pragma once

#include <string>

#include "platform/lang/Error.hpp"

namespace gh::vm {

// An error raised by script code (error(), a runtime fault) that no script caught.
class ScriptError : public lang::Error {
  public:
    ScriptError(const std::string& message, std::string traceback, std::string chunkName)
        : lang::Error(message), traceback_(std::move(traceback)), chunkName_(std::move(chunkName)) {}
    const char* KindName() const noexcept override { return "ScriptError"; }
    // "stack traceback:" and one line per frame, as Lua writes it.
    const std::string& Traceback() const noexcept { return traceback_; }
    // Chunk name of the innermost script frame (the assembly's name); empty when no script frame ran.
    const std::string& ChunkName() const noexcept { return chunkName_; }

  private:
    std::string traceback_;
    std::string chunkName_;
};

// A declaration names a type the domain cannot find (base, field, parameter or result type).
class TypeLoadError : public lang::Error {
  public:
    using lang::Error::Error;
    const char* KindName() const noexcept override { return "TypeLoadError"; }
};

// An assembly image that is unsigned or whose signature does not verify under the deployment's key.
class SignatureError : public lang::Error {
  public:
    using lang::Error::Error;
    const char* KindName() const noexcept override { return "SignatureError"; }
};

}  // namespace gh::vm
