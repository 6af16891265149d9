/*
 * Passes get() and install() for the process-wide Workspace to the shared Installed slot.
 */
#include "platform/Workspace.h"

#include "platform/Installed.h"

namespace marv::platform {

std::shared_ptr<Workspace> Workspace::get() {
    return Installed<Workspace>::get("workspace");
}

void Workspace::install(std::shared_ptr<Workspace> workspace) {
    Installed<Workspace>::install(std::move(workspace));
}

}  // namespace marv::platform
