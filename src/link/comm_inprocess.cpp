#include "comm_backend.h"

namespace commdetail {

namespace {

class InProcessBackend final : public Backend {
public:
    bool isOpen() const override { return true; }
    void applySettings(const LineSettings &) override {}
    qint64 write(const char *, int count, int &) override { return count; }
    bool waitWritten(int) override { return true; }
    void purgeInput() override {}
    void setRts(bool) override {}
    void setDtr(bool) override {}
    int deliveryGapMs() const override { return 0; }
};

} // namespace

bool IsInProcessDevice(const QString &device)
{
    return device.compare(QLatin1String("inproc:"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<Backend> MakeInProcessBackend(Callbacks)
{
    // Nothing arrives on its own: the feeder calls TComm's receive handler.
    return std::make_unique<InProcessBackend>();
}

} // namespace commdetail
