#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace marv::shell {

class ViewController;

// Controllers made by identifier and segues that name the identifier of their destination: the
// code form of the application's interface file. Main queue only.
class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    // The storyboard "Main" holds these scenes and segues.
    static constexpr const char* kMainWindowViewController = "mainWindowViewController";
    static constexpr const char* kSelectWindowViewController = "selectWindowViewController";
    static constexpr const char* kRegionSelectorViewController = "regionSelectorViewController";
    static constexpr const char* kToolbarViewController = "toolbarViewController";
    static constexpr const char* kShowWindowSelect = "showWindowSelect";
    static constexpr const char* kShowRegionSelector = "showRegionSelector";
    static constexpr const char* kShowToolbar = "showToolbar";

    void addController(std::string identifier, Factory factory);
    void addSegue(std::string identifier, std::string destinationIdentifier);

    // A new controller made by the scene `identifier`; null when there is no such scene.
    std::shared_ptr<ViewController> instantiateControllerWithIdentifier(
        const std::string& identifier);
    // A new destination for the segue `identifier`; null when the segue or its scene is missing.
    std::shared_ptr<ViewController> instantiateSegueDestination(const std::string& identifier);

    // The storyboard "Main": the one installed, or the application's own scenes on first use.
    static std::shared_ptr<Storyboard> main();
    // Replaces "Main" (null restores the application's own scenes on the next use).
    static void installMain(std::shared_ptr<Storyboard> storyboard);

private:
    std::map<std::string, Factory> controllers_;
    std::map<std::string, std::string> segues_;
};

}  // namespace marv::shell
