#include "cli/eval.h"

#include "core/errors.h"
#include "core/hash.h"
#include "core/json.h"

namespace tovu::cli {

void registerCoreOps(EvalRegistry& registry) {
    registry.add("fnv1a", [](const Json& args) -> Json {
        const Json& text = requireArg(args, "text");
        if (!text.is_string()) throw core::TypeError("fnv1a: text must be a string");
        return core::hex8(core::fnv1a(text.get_ref<const std::string&>()));
    });
    registry.add("toJsonText", [](const Json& args) -> Json {
        return core::toJsonText(requireArg(args, "value"));
    });
}

}  // namespace tovu::cli
