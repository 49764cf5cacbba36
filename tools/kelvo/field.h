// SPDX-License-Identifier: MIT
// The card in the field, of every kind the reader sees: what `card` and
// `wait` print.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace kelvo::tool {

struct FieldCard {
  struct Field {
    std::string key;    // the JSON key
    std::string label;  // the text's
    std::string value;  // hex
  };
  std::string kind;
  std::vector<Field> fields;  // the identifier first (UID, PUPI)

  const Field& id() const { return fields.front(); }
  bool same_card(const FieldCard& o) const { return kind == o.kind && id().value == o.id().value; }
};

// The first card that answers, trying type A, type B, ISO 15693 labels,
// I-CODE labels, SRIX4K, at080 and AT88RF020 tags in turn; none when none answers. A
// failure only when the link fails. A type A card is left halted, an SRIX4K
// tag back in inventory.
std::optional<Failure> find_card(Session& s, std::optional<FieldCard>* card);

// The card as `card` prints it: its kind, then a "LABEL: value" line per
// field; or one JSON object, {"kind": ..., "uid": ..., ...}.
std::string card_text(const FieldCard& card);
nlohmann::json card_json(const FieldCard& card);

}  // namespace kelvo::tool
