// Money.json files arrive inside archives from other players' machines. Whatever the reader
// accepts must be a JSON object whose LifetimeEarnings is that very number, and its figure must
// be plain digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "game/save_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto earnings = quindle::game::lifetime_earnings_in(input);
  if (!earnings) return 0;
  auto document = nlohmann::json::parse(input, nullptr, false);
  if (document.is_discarded() || !document.is_object()) std::abort();
  auto member = document.find("LifetimeEarnings");
  if (member == document.end() || !member->is_number() || member->get<double>() != *earnings)
    std::abort();
  auto figure = quindle::game::earnings_figure(*earnings);
  std::string_view digits = figure;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    std::abort();
  return 0;
}
