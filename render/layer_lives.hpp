#pragma once
// The lives of layer ids (masks, overlays): every create of an id starts a
// layer of its own from its frame, and the one before it ends there.
// Keyframes belong to the id's latest create; those recorded before its first
// create belong to that one. Ids keep the order of their first create.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tapeloom {

template <class Create, class Keyframe>
class LayerLives {
 public:
  struct Life {
    const Create* create = nullptr;
    std::vector<const Keyframe*> keyframes;
    std::optional<std::uint64_t> ends_at;  // the frame of the id's next create
  };

  void add_create(const Create& c) {
    Id& id = ids_[c.id];
    if (id.lives.empty()) {
      order_.push_back(c.id);
      id.lives.push_back({.create = &c, .keyframes = std::move(id.early), .ends_at = std::nullopt});
    } else {
      id.lives.back().ends_at = c.frame;
      id.lives.push_back({.create = &c, .keyframes = {}, .ends_at = std::nullopt});
    }
  }

  void add_keyframe(const Keyframe& k) {
    Id& id = ids_[k.id];
    if (id.lives.empty()) id.early.push_back(&k);
    else id.lives.back().keyframes.push_back(&k);
  }

  // Calls `f(id, life)` for every life, ids in order, each id's lives in order.
  template <class F>
  void for_each(F&& f) const {
    for (const std::string& name : order_)
      for (const Life& life : ids_.at(name).lives) f(name, life);
  }

 private:
  struct Id {
    std::vector<Life> lives;
    std::vector<const Keyframe*> early;  // recorded before the id's first create
  };
  std::vector<std::string> order_;
  std::unordered_map<std::string, Id> ids_;
};

}  // namespace tapeloom
