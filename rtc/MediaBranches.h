#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/Exception.h"

namespace marv::rtc {

// The per-codec branches of a media object (LocalMedia, RemoteMedia): one branch for each codec
// whose factory hook answered, in the codecs' preference order. Branch has a `codec` and a
// `recorder` (a shared_ptr, possibly null) member; it may still be incomplete where the branches
// are declared.
// Not synchronised: the media that owns the branches guards them with its own mutex.
template <typename Codec, typename Branch>
class MediaBranches {
public:
    MediaBranches() = default;

    // Asks `makeBranch` for each entry of `hooks` in order; an entry it answers none (a null
    // branch) for is left out. Throws Exception(noneText) when every entry was left out.
    template <typename Hooks, typename Make>
    static MediaBranches make(const Hooks& hooks, Make&& makeBranch, std::string_view noneText) {
        MediaBranches made;
        for (const auto& hook : hooks) {
            if (std::shared_ptr<Branch> branch = makeBranch(hook)) {
                made.branches_.push_back(std::move(branch));
            }
        }
        if (made.branches_.empty()) {
            throw Exception(std::string(noneText));
        }
        return made;
    }

    const std::vector<std::shared_ptr<Branch>>& all() const { return branches_; }

    std::shared_ptr<Branch> find(Codec codec) const {
        for (const auto& branch : branches_) {
            if (branch->codec == codec) {
                return branch;
            }
        }
        return nullptr;
    }

    std::vector<Codec> codecs() const {
        std::vector<Codec> codecs;
        for (const auto& branch : branches_) {
            codecs.push_back(branch->codec);
        }
        return codecs;
    }

    auto recorders() const {
        std::vector<decltype(Branch::recorder)> recorders;
        for (const auto& branch : branches_) {
            if (branch->recorder) {
                recorders.push_back(branch->recorder);
            }
        }
        return recorders;
    }

    // Hands the branches over and leaves this empty: the media takes them under its lock and
    // releases them after letting go of it.
    MediaBranches take() {
        MediaBranches taken;
        taken.branches_.swap(branches_);
        return taken;
    }

    void destroyRecorders() const {
        for (const auto& branch : branches_) {
            if (branch->recorder) {
                branch->recorder->destroy();
            }
        }
    }

private:
    std::vector<std::shared_ptr<Branch>> branches_;
};

}  // namespace marv::rtc
