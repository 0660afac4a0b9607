#pragma once

// One strict pass of the JSON library's event parser over a text, for a reader that must say where
// the text goes wrong: exactly one value and nothing but white space after it; comments, trailing
// commas and nesting deeper than the limit refused; a zero character or a character beyond ASCII
// outside strings refused as such ("unexpected character U+0000"). The reader hears each value
// with its place and may refuse it. Places are byte offsets into the text; JsonPlace names one by
// line and column (characters, counted from 1).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrell {

enum class JsonKind { Null, Boolean, Number, String, Object, Array, Binary };

// "null", "a boolean", "a number", "a string", "an object", "an array", "binary data".
std::string_view JsonKindName(JsonKind kind);

struct JsonRefusal {
  std::size_t offset;
  std::string description;
};

// "line L, column C".
std::string JsonPlace(std::string_view text, std::size_t offset);

// What the reader hears. A value's depth counts the objects and arrays around it (0 for the text's
// own value); its offset is where it starts.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  // A value; an object's or array's members follow. A string's text may be moved from. A refusal
  // ends the pass.
  virtual std::optional<JsonRefusal> Value(JsonKind kind, std::string* text, std::size_t depth, std::size_t offset) = 0;
  // The name of the member whose value, `depth` deep, comes next.
  virtual void Key(const std::string& name, std::size_t depth) = 0;
  // The end of the object or array whose value was `depth` deep.
  virtual void Closed(std::size_t depth) = 0;
};

// The first refusal, the text's or the reader's; absent when the text is one value that the
// reader took whole.
std::optional<JsonRefusal> ReadJsonEvents(std::string_view text, JsonEvents& events, std::size_t maximumDepth);

}  // namespace Vantrell
