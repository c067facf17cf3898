// The hub's cost on its thread per reading: a reading built by a sensor, relayed and
// counted, and for anomalous readings the correlation search. At 100 readings/s the share
// of one core is (time per reading) × 100 / 1 s.
#include "sensors/SensorHub.h"
#include "tests/sensors/TestSensor.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

struct Rig
{
    Rig()
    {
        for (int i = 0; i < 4; ++i) {
            auto sensor = std::make_shared<TestSensor>(QStringLiteral("Probe%1").arg(i), SensorCategory::Custom);
            sensor->initialize();
            hub.registerSensor(sensor);
            sensors.push_back(sensor);
        }
        hub.startSession(QStringLiteral("Bench"), QString());
    }
    SensorHub hub;
    std::vector<std::shared_ptr<TestSensor>> sensors;
};

// Four sensors taking turns; every `anomalyEvery`-th reading is anomalous (0: none).
void readings(benchmark::State &state)
{
    const int anomalyEvery = int(state.range(0));
    Rig rig;
    const QJsonObject data{{"value", 1.0}};
    std::size_t i = 0;
    for (auto _ : state) {
        const bool anomalous = anomalyEvery > 0 && i % std::size_t(anomalyEvery) == 0;
        rig.sensors[i % rig.sensors.size()]->measure(anomalous ? 0.9f : 0.1f, data);
        ++i;
    }
    state.counters["correlations"] = double(rig.hub.currentSession().correlationCount);
}

// The worst case of the search: one sensor whose every reading is anomalous, so 200
// readings wait and none can correlate (each forms a group of its own).
void fullWaitingList(benchmark::State &state)
{
    Rig rig;
    const QJsonObject data{{"value", 1.0}};
    for (int i = 0; i < SensorHub::kMaxRecentAnomalies; ++i)
        rig.sensors[0]->measure(0.9f, data);
    for (auto _ : state)
        rig.sensors[0]->measure(0.9f, data);
}

} // namespace

BENCHMARK(readings)->Arg(0)->Arg(10)->Arg(1);
BENCHMARK(fullWaitingList);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
