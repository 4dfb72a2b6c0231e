// Looking up one existing variable in stores of 10, 1,000 and 100,000
// variables: the cost should stay the same whatever the store's size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vars/vars.h"

namespace {

// Fills the store with `count` variables and returns their names.
std::vector<std::string> stFillStore(int count) {
  varsDeinitialization();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    names.push_back("name_" + std::to_string(i));
    varsSetValue(names.back().c_str(), "value");
  }
  return names;
}

// Each iteration looks up a name from a fixed sample spread over the whole
// store, the oldest (at the end of the list) included.
std::vector<std::string> stSample(const std::vector<std::string> &names) {
  std::vector<std::string> sample;
  for (std::size_t i = 0; i < 64; ++i)
    sample.push_back(names[(names.size() - 1) - i * names.size() / 64]);
  return sample;
}

void BM_GetValue(benchmark::State &state) {
  std::vector<std::string> sample = stSample(stFillStore(static_cast<int>(state.range(0))));
  std::size_t i = 0;
  for (auto _ : state) {
    const char *value = varsGetValue(sample[i++ & 63].c_str());
    benchmark::DoNotOptimize(value);
  }
  varsDeinitialization();
  state.SetItemsProcessed(state.iterations());
}

void BM_IsDefined(benchmark::State &state) {
  std::vector<std::string> sample = stSample(stFillStore(static_cast<int>(state.range(0))));
  std::size_t i = 0;
  for (auto _ : state) {
    int defined = varsIsDefined(sample[i++ & 63].c_str());
    benchmark::DoNotOptimize(defined);
  }
  varsDeinitialization();
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_GetValue)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_IsDefined)->Arg(10)->Arg(1000)->Arg(100000);
