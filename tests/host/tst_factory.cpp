/*
 * Checks that factory::getInstance yields one instance per type across the test binary, a probe
 * library linked into it, and a probe library loaded with dlopen. Each probe returns the addresses
 * of its instances in a ProbeAddresses, and the test compares them with its own. This covers a
 * type that only the probes and the test instantiate.
 */
#include "configmgr.h"
#include "singletonprobe.h"
#include "timermanager.h"

#include <QtTest>

#include <dlfcn.h>

// Returned by value across a C entry point, so its field order must match the ProbeAddresses in
// singletonprobe.cpp.
struct ProbeAddresses
{
    void *configMgr;
    void *timerManager;
    void *probeState;
};

// Entry point of the probe library linked into this test.
extern "C" ProbeAddresses probeLinked();

class FactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void sameInstanceAcrossLibraries();
    void instanceIsBuiltOnce();
};

void FactoryTest::sameInstanceAcrossLibraries()
{
    // Take the first reference from the loaded library, so the merge does not depend on order.
    void *handle = ::dlopen(PROBE_LOADED_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, ::dlerror());
    using Probe = ProbeAddresses (*)();
    // Looked up by its C name in the handle just opened. A null result fails the test.
    auto probeLoaded = reinterpret_cast<Probe>(::dlsym(handle, "probeLoaded"));
    QVERIFY(probeLoaded);

    const ProbeAddresses loaded = probeLoaded();
    const ProbeAddresses linked = probeLinked();

    // Each probe address must equal the test's own, so all three places share one object per type.
    QCOMPARE(loaded.configMgr, static_cast<void *>(factory::getInstance<ConfigMgr>()));
    QCOMPARE(linked.configMgr, loaded.configMgr);
    QCOMPARE(loaded.timerManager, static_cast<void *>(factory::getInstance<TimerManager>()));
    QCOMPARE(linked.timerManager, loaded.timerManager);
    // A type the host library never instantiates is merged as well.
    QCOMPARE(loaded.probeState, static_cast<void *>(factory::getInstance<ProbeState>()));
    QCOMPARE(linked.probeState, loaded.probeState);
}

void FactoryTest::instanceIsBuiltOnce()
{
    // Writing through the test's instance and then calling the probe must not rebuild it: the
    // value 42 survives.
    factory::getInstance<ProbeState>()->value = 42;
    QCOMPARE(probeLinked().probeState, static_cast<void *>(factory::getInstance<ProbeState>()));
    QCOMPARE(factory::getInstance<ProbeState>()->value, 42);
}

QTEST_GUILESS_MAIN(FactoryTest)
#include "tst_factory.moc"
