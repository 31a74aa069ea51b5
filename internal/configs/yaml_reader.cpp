#include "internal/configs/yaml_reader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/format.h"
#include "internal/configs/scalar.h"

namespace configs {
namespace {
constexpr const char* kMsgSyntax = "yaml: line %d: %s";
constexpr const char* kMsgSyntaxNoLine = "yaml: %s";
constexpr const char* kMsgTooDeep = "exceeded max depth of %d";
constexpr const char* kMsgSelfAlias = "anchor '%s' value contains itself";
constexpr const char* kMsgAliasing = "yaml: document contains excessive aliasing";
constexpr const char* kMsgUnmarshal = "yaml: unmarshal errors:\n  %s";
constexpr const char* kMsgCannotUnmarshal = "line %d: cannot unmarshal %s%s into %s";
constexpr const char* kMsgDuplicateKey = "line %d: mapping key %q already defined at line %d";
constexpr const char* kTopLevelType = "map[string]any";
constexpr const char* kKeyType = "string";

// Budget of tree nodes per document. A document without aliases makes fewer
// nodes than it has bytes; the allowance covers honest reuse of anchors and
// stops a few lines from expanding into billions of nodes. The ceiling keeps
// the tree of the largest file allowed within some tens of megabytes.
constexpr std::size_t kBaseNodeBudget = 100'000;
constexpr std::size_t kNodeBudgetPerByte = 10;
constexpr std::size_t kMaxNodeBudget = 250'000;
// Budget of scalar text in the tree. An alias costs the text it repeats, so
// one long string used a thousand times is refused, not copied a thousand
// times; a file without aliases holds at most its own size.
constexpr std::size_t kTextBudget = 4 * 1024 * 1024;

int lineOf(const YAML::Mark& mark) { return mark.line + 1; }

bool coreTag(const std::string& tag) {
  return tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" || tag == "tag:yaml.org,2002:bool" ||
         tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:timestamp";
}

// The short tag of a node for fault entries.
std::string shortTag(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "!!null";
    case Value::Kind::Text: return "!!str";
    case Value::Kind::Int:
    case Value::Kind::Uint: return "!!int";
    case Value::Kind::Float: return "!!float";
    case Value::Kind::Bool: return "!!bool";
    case Value::Kind::Timestamp: return "!!timestamp";
    case Value::Kind::List: return "!!seq";
    case Value::Kind::Map: return "!!map";
  }
  return "";
}

// A scalar's text between backquotes, cut to seven characters and "..." when
// it has more than ten, what does not print escaped; nothing for lists and
// mappings.
std::string shownText(const Value& value) {
  if (value.kind == Value::Kind::List || value.kind == Value::Kind::Map) return "";
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t i = 0; i < value.text.size(); ++i) {
    if ((static_cast<unsigned char>(value.text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 10) return " `" + base::EscapeUnprintable(value.text) + "`";
  return " `" + base::EscapeUnprintable(value.text.substr(0, starts[7])) + "...`";
}

std::string cannotUnmarshal(const Value& value, const char* into) {
  return base::Format(kMsgCannotUnmarshal, {std::to_string(value.line), shortTag(value), shownText(value), into});
}

// Builds the tree from the parser's events. A fault that makes the rest
// meaningless (an anchor used inside itself, aliases that nest too deep or
// expand too far) is kept in `fatal` and every later event is ignored, since
// the parser cannot be told to stop.
class TreeBuilder : public YAML::EventHandler {
 public:
  TreeBuilder(std::size_t nodeBudget, std::size_t textBudget) : budget{nodeBudget, textBudget} {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (fatal) return;
    Value value;
    value.line = lineOf(mark);
    complete(std::move(value), anchor, 1, {1, 0});
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (fatal) return;
    const auto found = anchors.find(anchor);
    if (found == anchors.end()) {
      // The parser knows the anchor, so its node is still open: a cycle.
      fail(mark, base::Format(kMsgSelfAlias, {anchorNames[anchor]}));
      return;
    }
    const Anchored& anchored = found->second;
    if (static_cast<int>(stack.size()) + anchored.height > kMaxDepth) {
      fail(mark, base::Format(kMsgTooDeep, {std::to_string(kMaxDepth)}));
      return;
    }
    if (!spend(anchored.cost)) return;
    complete(Value(anchored.value), 0, anchored.height, anchored.cost);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    if (fatal) return;
    // Plain scalars, and those given a core tag, are typed; quoted and block
    // scalars and those tagged !!str or with a tag of their own are text.
    Value value;
    if (tag == "?" || coreTag(tag)) {
      value = typePlainScalar(text);
    } else {
      value.kind = Value::Kind::Text;
      value.text = text;
    }
    value.line = lineOf(mark);
    if (!spend({0, text.size()})) return;
    complete(std::move(value), anchor, 1, {1, text.size()});
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, Value::Kind::List, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, Value::Kind::Map, anchor);
  }
  void OnMapEnd() override { close(); }

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingAnchorName = name; }

  base::Error fatal;
  std::vector<std::string> faults;
  Value root;

 private:
  // What a node takes: itself and what lies below it.
  struct Cost {
    std::size_t nodes = 0;
    std::size_t textBytes = 0;
  };
  struct Open {
    Value value;
    YAML::anchor_t anchor = 0;
    int childHeight = 0;
    Cost cost{1, 0};
    // Mappings: the key waiting for its value, whether that value is to be
    // dropped (a faulty key), and the line of each key seen so far.
    bool haveKey = false;
    bool dropValue = false;
    std::string key;
    int keyLine = 0;
    std::unordered_map<std::string, int> keyLines;
  };
  struct Anchored {
    Value value;
    int height = 0;
    Cost cost;
  };

  void fail(const YAML::Mark& mark, const std::string& description) {
    fatal = base::Error(base::Format(kMsgSyntax, {std::to_string(lineOf(mark)), description}));
  }

  bool spend(Cost cost) {
    if (cost.nodes > budget.nodes || cost.textBytes > budget.textBytes) {
      fatal = base::Error(kMsgAliasing);
      return false;
    }
    budget.nodes -= cost.nodes;
    budget.textBytes -= cost.textBytes;
    return true;
  }

  void remember(YAML::anchor_t anchor, const Value& value, int height, Cost cost) {
    if (anchor == 0) return;
    anchorNames[anchor] = pendingAnchorName;
    if (!spend(cost)) return;
    anchors[anchor] = Anchored{value, height, cost};
  }

  void open(const YAML::Mark& mark, Value::Kind kind, YAML::anchor_t anchor) {
    if (fatal) return;
    if (anchor != 0) anchorNames[anchor] = pendingAnchorName;
    if (!spend({1, 0})) return;
    Open frame;
    frame.value.kind = kind;
    frame.value.line = lineOf(mark);
    frame.anchor = anchor;
    stack.push_back(std::move(frame));
  }

  void close() {
    if (fatal) return;
    Open frame = std::move(stack.back());
    stack.pop_back();
    complete(std::move(frame.value), frame.anchor, frame.childHeight + 1, frame.cost);
  }

  // A finished node goes to its anchor, then into its parent (or becomes the root).
  void complete(Value value, YAML::anchor_t anchor, int height, Cost cost) {
    if (anchor != 0) {
      remember(anchor, value, height, cost);
      if (fatal) return;
    }
    if (stack.empty()) {
      root = std::move(value);
      return;
    }
    Open& parent = stack.back();
    parent.childHeight = std::max(parent.childHeight, height);
    parent.cost.nodes += cost.nodes;
    parent.cost.textBytes += cost.textBytes;
    if (parent.value.kind == Value::Kind::List) {
      parent.value.items.push_back(std::move(value));
    } else if (!parent.haveKey) {
      takeKey(parent, value);
    } else {
      parent.haveKey = false;
      if (!parent.dropValue) parent.value.entries.push_back({std::move(parent.key), parent.keyLine, std::move(value)});
    }
  }

  void takeKey(Open& parent, const Value& key) {
    parent.haveKey = true;
    parent.dropValue = true;
    if (key.kind == Value::Kind::List || key.kind == Value::Kind::Map) {
      faults.push_back(cannotUnmarshal(key, kKeyType));
      return;
    }
    const auto [seen, inserted] = parent.keyLines.emplace(key.text, key.line);
    if (!inserted) {
      faults.push_back(base::Format(kMsgDuplicateKey,
                                    {std::to_string(key.line), key.text, std::to_string(seen->second)}));
      return;
    }
    parent.dropValue = false;
    parent.key = key.text;
    parent.keyLine = key.line;
  }

  std::vector<Open> stack;
  std::unordered_map<YAML::anchor_t, Anchored> anchors;
  std::unordered_map<YAML::anchor_t, std::string> anchorNames;
  std::string pendingAnchorName;
  Cost budget;  // what is left to spend
};

// Faults found at the very end name the text's last line, not the line of
// the end marker added after it.
base::Error syntaxFault(const YAML::Mark& mark, const std::string& description, int lastLine) {
  if (mark.line < 0) return base::Error(base::Format(kMsgSyntaxNoLine, {description}));
  const int line = std::min(lineOf(mark), lastLine);
  return base::Error(base::Format(kMsgSyntax, {std::to_string(line), description}));
}

std::string joinFaults(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& fault : faults) {
    if (!out.empty()) out += "\n  ";
    out += fault;
  }
  return out;
}
}  // namespace

base::Result<Value> readDocument(std::string_view text) {
  // The parser takes a quoted scalar still open at the end of the text as
  // closed by the end, swallowing the rest of the file into it. A document
  // end marker after the text stops that: inside a quoted scalar it is a
  // fault, and it ends the last document without changing any value.
  std::string input(text);
  input += input.empty() || input.back() != '\n' ? "\n...\n" : "...\n";
  const int markerLine = static_cast<int>(std::count(input.begin(), input.end(), '\n'));
  const int lastLine = markerLine - 1;

  TreeBuilder builder(std::min(kBaseNodeBudget + kNodeBudgetPerByte * text.size(), kMaxNodeBudget), kTextBudget);
  try {
    std::istringstream stream{std::move(input)};
    YAML::Parser parser(stream);
    parser.HandleNextDocument(builder);
  } catch (const YAML::DeepRecursion& e) {
    if (builder.fatal) return {{}, builder.fatal};
    return {{}, syntaxFault(e.mark, base::Format(kMsgTooDeep, {std::to_string(kMaxDepth)}), lastLine)};
  } catch (const YAML::ParserException& e) {
    // An earlier fault of our own was found first in reading order.
    if (builder.fatal) return {{}, builder.fatal};
    if (lineOf(e.mark) == markerLine && e.msg == YAML::ErrorMsg::DOC_IN_SCALAR) {
      return {{}, syntaxFault(e.mark, YAML::ErrorMsg::EOF_IN_SCALAR, lastLine)};
    }
    return {{}, syntaxFault(e.mark, e.msg, lastLine)};
  } catch (const YAML::Exception& e) {
    if (builder.fatal) return {{}, builder.fatal};
    return {{}, syntaxFault(e.mark, e.msg, lastLine)};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return {{}, base::Error(base::Format(kMsgSyntaxNoLine, {e.what()}))};
  }
  if (builder.fatal) return {{}, builder.fatal};
  Value& root = builder.root;
  if (root.kind != Value::Kind::Map && root.kind != Value::Kind::Null) {
    // Nothing below a wrong top level is read, so this is the only entry.
    return {{}, base::Error(base::Format(kMsgUnmarshal, {cannotUnmarshal(root, kTopLevelType)}))};
  }
  if (!builder.faults.empty()) {
    return {{}, base::Error(base::Format(kMsgUnmarshal, {joinFaults(builder.faults)}))};
  }
  return {std::move(root), {}};
}
}  // namespace configs
