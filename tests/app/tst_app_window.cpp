#include <QTest>
class TestWindow : public QObject { Q_OBJECT };
QTEST_MAIN(TestWindow)
#include "tst_app_window.moc"
