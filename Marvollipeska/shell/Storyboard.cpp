/*
 * Maps scene identifiers to factories and segue identifiers to destination scene identifiers, and
 * makes a new controller on each request. A segue resolves through its scene, so both must be
 * registered. Each made controller gets a weak link back to its storyboard. A process-wide slot
 * holds "Main", filled lazily unless one was installed.
 */
#include "shell/Storyboard.h"

#include "shell/MainStoryboard.h"
#include "shell/ViewController.h"

namespace marv::shell {

namespace {
std::shared_ptr<Storyboard>& mainSlot() {
    // Main queue only, like every storyboard use.
    static std::shared_ptr<Storyboard> storyboard;
    return storyboard;
}
}  // namespace

// Registering an identifier again replaces its earlier factory.
void Storyboard::addController(std::string identifier, Factory factory) {
    controllers_[std::move(identifier)] = std::move(factory);
}

void Storyboard::addSegue(std::string identifier, std::string destinationIdentifier) {
    segues_[std::move(identifier)] = std::move(destinationIdentifier);
}

std::shared_ptr<ViewController> Storyboard::instantiateControllerWithIdentifier(
    const std::string& identifier) {
    auto found = controllers_.find(identifier);
    // An empty factory counts as no scene.
    if (found == controllers_.end() || !found->second) {
        return nullptr;
    }
    auto controller = found->second();
    if (controller) {
        // weak_from_this is empty unless a shared_ptr owns this storyboard; in that case the
        // controller gets an empty link.
        controller->setStoryboard(weak_from_this());
    }
    return controller;
}

std::shared_ptr<ViewController> Storyboard::instantiateSegueDestination(
    const std::string& identifier) {
    auto found = segues_.find(identifier);
    if (found == segues_.end()) {
        return nullptr;
    }
    return instantiateControllerWithIdentifier(found->second);
}

std::shared_ptr<Storyboard> Storyboard::main() {
    auto& slot = mainSlot();
    // A null slot, including one left by installMain(nullptr), is refilled with the application's
    // own scenes.
    if (!slot) {
        slot = MainStoryboard::make();
    }
    return slot;
}

void Storyboard::installMain(std::shared_ptr<Storyboard> storyboard) {
    mainSlot() = std::move(storyboard);
}

}  // namespace marv::shell
