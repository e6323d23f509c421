/*
 * Keeps delegate registrations in one ordered list and answers questions about it by scanning from
 * the front, so the earliest matching entry wins and later duplicates change only the counts. It
 * also turns the text of a shape into a lang::Shape by splitting off the result and then the
 * parameters. Nothing here takes a lock, so threads that share a registry must order their access
 * themselves.
 */
#include "platform/vm/DelegateRegistry.hpp"

namespace gh::vm {

void DelegateRegistry::RegisterMethodDelegate(std::vector<lang::TypeDesc> args) {
    entries_.push_back({Kind::MethodDelegate,
                        std::make_shared<const lang::Shape>(lang::TypeDesc(), std::move(args)),
                        {},
                        {}});
}

void DelegateRegistry::RegisterFunctionDelegate(std::vector<lang::TypeDesc> args, lang::TypeDesc result) {
    entries_.push_back({Kind::FunctionDelegate,
                        std::make_shared<const lang::Shape>(std::move(result), std::move(args)),
                        {},
                        {}});
}

void DelegateRegistry::RegisterDelegateConvertor(std::string targetType, lang::ShapeRef wraps,
                                                 DelegateConvertor convertor) {
    lang::ThrowIfNull(!convertor, "convertor");
    lang::ThrowIfNull(!wraps, "wraps");
    entries_.push_back({Kind::Convertor, std::move(wraps), std::move(targetType), std::move(convertor)});
}

std::size_t DelegateRegistry::Count(Kind kind) const {
    std::size_t n = 0;
    for (const Entry& e : entries_) {
        n += e.kind == kind;
    }
    return n;
}

bool DelegateRegistry::IsKnown(const lang::Shape& shape) const {
    if (shape.Result().IsVoid() && shape.Parameters().empty()) {
        return true;
    }
    for (const Entry& e : entries_) {
        // A convertor's wrapped shape does not count as known by itself; the same shape must also
        // be registered as a method or function delegate.
        if (e.kind != Kind::Convertor && *e.shape == shape) {
            return true;
        }
    }
    return false;
}

const DelegateRegistry::Entry* DelegateRegistry::FindConvertor(std::string_view targetType) const {
    for (const Entry& e : entries_) {
        if (e.kind == Kind::Convertor && e.target == targetType) {
            return &e;
        }
    }
    return nullptr;
}

lang::ShapeRef ParseShape(std::string_view name) {
    // The parameter list is the last top-level group, so a result may itself be a shape ("void()(int)").
    if (!name.ends_with(")")) {
        return nullptr;
    }
    std::size_t open = std::string_view::npos;
    int depth = 0;
    // Scans from the end until the last group closes: in "void()(int)" the depth returns to 0 at
    // index 6, leaving "void()" as the result and "int" as the parameters.
    for (std::size_t i = name.size(); i-- > 0;) {
        depth += name[i] == ')' ? 1 : name[i] == '(' ? -1 : 0;
        if (depth == 0) {
            open = i;
            break;
        }
    }
    // Rejects unbalanced parentheses and a missing result, as in "(int)".
    if (open == std::string_view::npos || open == 0) {
        return nullptr;
    }
    lang::TypeDesc result = lang::TypeDesc::Named(name.substr(0, open));
    std::vector<lang::TypeDesc> params;
    std::string_view rest = name.substr(open + 1, name.size() - open - 2);
    while (!rest.empty()) {
        std::size_t comma = 0;
        // Commas inside parentheses belong to a nested shape, so "int(string, int), bool" splits
        // into two parameters, not three.
        for (int nested = 0; comma < rest.size() && (nested > 0 || rest[comma] != ','); ++comma) {
            nested += rest[comma] == '(' ? 1 : rest[comma] == ')' ? -1 : 0;
        }
        std::string_view one = rest.substr(0, comma);
        while (!one.empty() && one.front() == ' ') {
            one.remove_prefix(1);
        }
        params.push_back(lang::TypeDesc::Named(one));
        rest = comma == rest.size() ? std::string_view() : rest.substr(comma + 1);
    }
    return std::make_shared<const lang::Shape>(std::move(result), std::move(params));
}

}  // namespace gh::vm
