// ns per finished name: the composer, the time text and the colon replacement.
#include "core/composer.h"

#include <benchmark/benchmark.h>

namespace {

void ComposeAtFixedMoment(benchmark::State& state, const TFormatSettings& settings)
{
    const TDateTime moment = EncodeDateTime(2026, 12, 15, 15, 7, 9);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceColons(ComposeFileName(moment, settings)));
}
BENCHMARK_CAPTURE(ComposeAtFixedMoment, twentyFourHour, TFormatSettings{u"hh:nn:ss", u':', u"", u""});
BENCHMARK_CAPTURE(ComposeAtFixedMoment, twelveHour, TFormatSettings{u"h:nn:ss ampm", u':', u"a. m.", u"p. m."});

void ComposeNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceColons(ComposeFileName()));
}
BENCHMARK(ComposeNow);

} // namespace

BENCHMARK_MAIN();
