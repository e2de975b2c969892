// bridge_suite: the harness test DLL of the inter-processor link HAL
// "QNB1:". Its one test checks that the link HAL client opens.
#include "standin_devices.h"
#include "test_device.h"
#include "test_shell.h"

DBGPARAM dpCurSettings = {u"BRIDGE_SUITE", {u"Errors"}, 0x1};

namespace {

// The link HAL client: the driver's table as it returns it, then the handle.
struct QNB_CLIENT {
    QNB_INTERFACE ifc;
    HANDLE device;
};
static_assert(sizeof(QNB_CLIENT) == 76, "the link HAL client record is 76 bytes");

INT basic_test(UINT msg, TPPARAM param, LPFUNCTION_TABLE_ENTRY entry) {
    int answer = TestProcStandardAnswer(msg, param, entry);
    if (answer >= 0) return answer;
    QNB_CLIENT* c = TestDeviceClientOpen<QNB_CLIENT>(u"QNB1:", 0, DEVICE_IFC_QNB_GUID);
    if (!c) {
        TestLogMessage(u"VantraHAL_Open()  failed\r\n");
        return TPR_FAIL;
    }
    TestDeviceClientClose(c);
    return TPR_PASS;
}

FUNCTION_TABLE_ENTRY g_tests[] = {
    {u"VANTRAHAL Basic Test", 0, 0, 1, basic_test},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

const TestSuite g_test_suite = {u"vantrahal", g_tests, nullptr};
