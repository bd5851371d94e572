#include "morva/logging_setup/logger.hpp"

#include <mutex>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/logging_setup/reasons.hpp"

namespace morva::logging_setup {

const std::string& Logger::name() const {
  return node_->name;
}

void Logger::set_level(std::optional<Level> level) {
  node_->level.store(level ? static_cast<int>(*level) : 0);
}

void Logger::set_propagate(bool propagate) {
  node_->propagate.store(propagate);
}

void Logger::clear_handlers() {
  std::unique_lock lock(tree_->mutex_);
  node_->handlers.clear();
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  std::unique_lock lock(tree_->mutex_);
  node_->handlers.push_back(std::move(handler));
}

bool Logger::enabled(int level) const {
  for (const Node* n = node_; n != nullptr; n = n->parent) {
    const int set = n->level.load();
    if (set != 0) return level >= set;
  }
  return level >= static_cast<int>(Level::WARNING);
}

Record Logger::make_record(int level, std::string_view message) const {
  Record record;
  record.logger = node_->name;
  record.level = level;
  record.created = std::chrono::system_clock::now();
  record.message = std::string(message);
  return record;
}

void Logger::add_item(Record& record, const Extra& extra) {
  for (auto& field : extra.fields()) record.extra.push_back(std::move(field));
}

void Logger::add_item(Record& record, const std::exception_ptr& error) {
  record.exception = describe_exception(error);
}

void Logger::log_record(Record record) {
  if (!enabled(record.level)) return;
  record.logger = node_->name;
  record.created = std::chrono::system_clock::now();
  dispatch(record);
}

void Logger::dispatch(const Record& record) const {
  // The handlers are copied out so that none runs under the tree's lock.
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::shared_lock lock(tree_->mutex_);
    for (const Node* n = node_; n != nullptr; n = n->parent) {
      targets.insert(targets.end(), n->handlers.begin(), n->handlers.end());
      if (!n->propagate.load()) break;
    }
  }
  for (const auto& handler : targets) handler->handle(record);
}

LogTree::LogTree() {
  auto root = std::make_unique<Logger::Node>();
  root->level.store(static_cast<int>(Level::WARNING));
  nodes_.emplace("", std::move(root));
}

LogTree::~LogTree() = default;

Logger LogTree::logger(std::string_view name) {
  {
    std::shared_lock lock(mutex_);
    const auto it = nodes_.find(name);
    if (it != nodes_.end()) return Logger(this, it->second.get());
  }
  std::unique_lock lock(mutex_);
  Logger::Node* parent = nodes_.find(std::string_view())->second.get();
  // Each ancestor ("a", "a.b", …) is made on the way, so every node's parent
  // is the next one up and never changes later.
  std::size_t end = 0;
  while (true) {
    end = name.find('.', end);
    const std::string_view prefix = name.substr(0, end);
    auto it = nodes_.find(prefix);
    if (it == nodes_.end()) {
      auto node = std::make_unique<Logger::Node>();
      node->name = std::string(prefix);
      node->parent = parent;
      it = nodes_.emplace(std::string(prefix), std::move(node)).first;
    }
    parent = it->second.get();
    if (end == std::string_view::npos) break;
    ++end;
  }
  return Logger(this, parent);
}

std::shared_ptr<ScrubbingFilter> configure_logging(
    LogTree& tree, Level level, const std::optional<std::filesystem::path>& log_dir) {
  Logger engine = tree.logger("morva");
  engine.set_level(level);
  engine.set_propagate(false);
  engine.clear_handlers();
  std::shared_ptr<Handler> handler;
  if (log_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*log_dir, ec);
    if (ec) core::raise_error(core::ErrorCode::WRITE_FAILED, reason::LOG_FOLDER);
    handler =
        std::make_shared<RotatingFileHandler>(*log_dir / LOG_FILE_NAME, LOG_MAX_BYTES, LOG_BACKUPS);
  } else {
    handler = std::make_shared<StreamHandler>(2);
  }
  auto gate = std::make_shared<ScrubbingFilter>();
  handler->add_filter(gate);
  handler->set_formatter(std::make_shared<JsonLinesFormatter>());
  engine.add_handler(std::move(handler));
  return gate;
}

}  // namespace morva::logging_setup
