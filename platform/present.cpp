/*
 * Stores one presenter factory, which SetPresenterFactory overwrites and GetPresenterFactory hands
 * out by reference.
 */
#include "platform/present.h"

namespace quenlow::platform {
namespace {
PresenterFactory& Factory() {
    static PresenterFactory factory;
    return factory;
}
}  // namespace

void SetPresenterFactory(PresenterFactory factory) { Factory() = std::move(factory); }
// The reference stays tied to the stored factory, so it sees later replacements.
const PresenterFactory& GetPresenterFactory() { return Factory(); }

}  // namespace quenlow::platform
