// The reference for qzrmbus-cli's start-up in bench_cli: a bare Qt Core
// program that starts its application object, prints one line and ends.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::puts("bare Qt");
    return 0;
}
