#include "comm_backend.h"

namespace commdetail {

namespace {

class InProcessBackend final : public Backend {
public:
    explicit InProcessBackend(int gapMs) : m_gapMs(gapMs) {}
    bool isOpen() const override { return true; }
    void applySettings(const LineSettings &) override {}
    qint64 write(const char *, int count, int &) override { return count; }
    bool waitWritten(int) override { return true; }
    void purgeInput() override {}
    void setRts(bool) override {}
    void setDtr(bool) override {}
    int deliveryGapMs() const override { return m_gapMs; }
    bool network() const override { return m_gapMs > 0; }

private:
    int m_gapMs;
};

} // namespace

bool IsInProcessDevice(const QString &device)
{
    return device.compare(QLatin1String("inproc:"), Qt::CaseInsensitive) == 0
        || device.startsWith(QLatin1String("inproc:?"), Qt::CaseInsensitive);
}

std::unique_ptr<Backend> MakeInProcessBackend(const QString &device, Callbacks)
{
    // Nothing arrives on its own: the feeder calls TComm's receive handler.
    // With a gap it stands for a network port behind a gateway that packs.
    const bool network = device.contains(QLatin1String("gap="), Qt::CaseInsensitive);
    return std::make_unique<InProcessBackend>(network ? TComm::NetworkGapMs(device).value_or(TComm::kNetworkGapMs) : 0);
}

} // namespace commdetail
