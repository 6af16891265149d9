#pragma once

#include <string_view>

// The kinds of screen content the encoding benchmarks measure, under the names their results
// (and the painter's command line) use.
namespace marv::bench {

// Static and KeyFrame measure the encoder alone (an unchanged screen, a keyframe every frame);
// the others are what a shared screen shows most.
enum class Content { Static, Typing, Scrolling, Terminal, KeyFrame };

// The contents that move, in the order results are listed.
inline constexpr Content kMovingContents[] = {Content::Typing, Content::Scrolling,
                                              Content::Terminal};

inline const char* contentName(Content content) {
    switch (content) {
        case Content::Static:
            return "static";
        case Content::Typing:
            return "typing";
        case Content::Scrolling:
            return "scrolling";
        case Content::Terminal:
            return "terminal";
        case Content::KeyFrame:
            return "keyframe";
    }
    return "";
}

// The moving content of that name; typing for any other name.
inline Content movingContentNamed(std::string_view name) {
    for (Content content : kMovingContents) {
        if (name == contentName(content)) {
            return content;
        }
    }
    return Content::Typing;
}

}  // namespace marv::bench
