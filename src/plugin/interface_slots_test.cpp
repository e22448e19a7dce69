// The host and the RTSP library call through slot positions. Under the
// Itanium ABI a pointer to a virtual member function holds 1 + the slot's
// byte offset in the table, so each row reads the slot an operation really
// got and compares it with the position its table gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_api/durer_interfaces.h"
#include "http/http_handler.h"
#include "lapi/lapi_interface.h"
#include "plugin/korb_imp.h"

namespace korb {
namespace {

// Checks, interface by interface, that each listed virtual method has the table position its
// callers rely on. SLOT pairs a method's name and expected number with the number SlotOf decodes
// from its member pointer, and ExpectSlots compares the rows of one table. Nothing is instantiated
// or called, so pure virtual methods can be checked too. Inserting, removing or reordering a
// virtual method shifts the ones behind it and makes their rows fail.
template <class Member>
long SlotOf(Member member) {
    // An Itanium member pointer is two words, the function word and the adjustment to this. An ABI
    // with another size stops the build here instead of yielding meaningless numbers.
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "Itanium member pointer");
    uintptr_t words[2];
    std::memcpy(words, &member, sizeof(words));
    // The low bit of the first word marks a virtual method. The -1 returned otherwise matches no
    // row, since expected slots start at 0.
    if ((words[0] & 1) == 0 || words[1] != 0) {
        return -1;  // not virtual, or reached through an adjusted base
    }
    // For slot 6 with four-byte pointers the word is 1 + 24 = 25, and (25 - 1) / 4 gives 6; with
    // eight-byte pointers it is 49, and 48 / 8 gives 6 again.
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

struct SlotRow {
    const char* name;
    long expected;
    long actual;
};

// Only the member name is turned into text, so cls may be a short alias; the interface name
// reaches ExpectSlots separately. The member must not be overloaded, or taking its address here
// would be ambiguous.
#define SLOT(cls, member, slot)             \
    SlotRow {                               \
#member, slot, SlotOf(&cls::member) \
    }

void ExpectSlots(const char* interface_name, const std::vector<SlotRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        // EXPECT lets the loop go on, so a shifted table reports each row that moved, which shows
        // where the shift began.
        EXPECT_EQ(rows[i].actual, rows[i].expected) << interface_name << "::" << rows[i].name;
        // The table lists every slot from 0 without a gap.
        EXPECT_EQ(rows[i].expected, static_cast<long>(i)) << interface_name << " table";
    }
}

// This pair, Destroy at 0 and Extend at 1, also opens the connection, video, audio, IO and PTZ
// tables below.
TEST(InterfaceSlotsTest, IDURerIExtend) {
    ExpectSlots("IDURerIExtend", {
                                     SLOT(IDURerIExtend, Destroy, 0),
                                     SLOT(IDURerIExtend, Extend, 1),
                                 });
}

TEST(InterfaceSlotsTest, IDURerIConnection) {
    using C = IDURerIConnection;
    // The reserved methods are rows like the others because they hold places: without Reserved2,
    // KeepALive would move from 7 to 6.
    ExpectSlots(
        "IDURerIConnection",
        {SLOT(C, Destroy, 0), SLOT(C, Extend, 1), SLOT(C, Reserved2, 2), SLOT(C, Reserved3, 3),
         SLOT(C, Reserved4, 4), SLOT(C, GetAccessPermission, 5), SLOT(C, Reserved6, 6),
         SLOT(C, KeepALive, 7), SLOT(C, Reserved8, 8), SLOT(C, Reserved9, 9)});
}

TEST(InterfaceSlotsTest, IDURerIVideo) {
    using V = IDURerIVideo;
    // GetStream and GetRawData have slots 5 and 6 here and in the audio table, though the methods
    // before them differ.
    ExpectSlots("IDURerIVideo",
                {SLOT(V, Destroy, 0), SLOT(V, Extend, 1), SLOT(V, GetVideoType, 2),
                 SLOT(V, SetVideoType, 3), SLOT(V, SetStreamFilePath, 4), SLOT(V, GetStream, 5),
                 SLOT(V, GetRawData, 6), SLOT(V, SetVideoResolution, 7),
                 SLOT(V, GetVideoResolution, 8), SLOT(V, SetCameraAttribute, 9),
                 SLOT(V, GetCameraAttribute, 10), SLOT(V, GetVideoStreamSetting, 11),
                 SLOT(V, SetVideoStreamSetting, 12), SLOT(V, SetVideoStreamSetting2, 13),
                 SLOT(V, SetCodecExtraInfo, 14), SLOT(V, GetCodecExtraInfo, 15)});
}

TEST(InterfaceSlotsTest, IDURerIAudio) {
    using A = IDURerIAudio;
    // Reserved11 to Reserved16 keep AudioCommand at 17; dropping one of them would put it at 16.
    ExpectSlots("IDURerIAudio",
                {SLOT(A, Destroy, 0), SLOT(A, Extend, 1), SLOT(A, Reserved2, 2),
                 SLOT(A, Reserved3, 3), SLOT(A, Reserved4, 4), SLOT(A, GetStream, 5),
                 SLOT(A, GetRawData, 6), SLOT(A, Reserved7, 7), SLOT(A, Reserved8, 8),
                 SLOT(A, StartAudioSending, 9), SLOT(A, SendAudioData, 10), SLOT(A, Reserved11, 11),
                 SLOT(A, Reserved12, 12), SLOT(A, Reserved13, 13), SLOT(A, Reserved14, 14),
                 SLOT(A, Reserved15, 15), SLOT(A, Reserved16, 16), SLOT(A, AudioCommand, 17)});
}

TEST(InterfaceSlotsTest, IDURerIIOCtrl) {
    using I = IDURerIIOCtrl;
    // Reserved4 and Reserved5 hold SetOutputPinValue at 6, which is byte offset 24 in an i386
    // table.
    ExpectSlots(
        "IDURerIIOCtrl",
        {SLOT(I, Destroy, 0), SLOT(I, Extend, 1), SLOT(I, GetEnabled, 2), SLOT(I, SetEnabled, 3),
         SLOT(I, Reserved4, 4), SLOT(I, Reserved5, 5), SLOT(I, SetOutputPinValue, 6),
         SLOT(I, GetIODetailSetting, 7), SLOT(I, SetIODetailSetting, 8), SLOT(I, Reserved9, 9)});
}

TEST(InterfaceSlotsTest, IDURerIPTZ) {
    using P = IDURerIPTZ;
    ExpectSlots(
        "IDURerIPTZ",
        {SLOT(P, Destroy, 0), SLOT(P, Extend, 1), SLOT(P, GetPTZInfo, 2), SLOT(P, Reserved3, 3),
         SLOT(P, SetPTZActionByCmd, 4), SLOT(P, SetPTZActionByIndex, 5), SLOT(P, SetPTZAction, 6),
         SLOT(P, Reserved7, 7), SLOT(P, Reserved8, 8), SLOT(P, GetPresetName, 9)});
}

// This table does not open with the Destroy and Extend pair: slot 1 is SetCallback.
TEST(InterfaceSlotsTest, IDURerIObject) {
    ExpectSlots("IDURerIObject",
                {SLOT(IDURerIObject, Destroy, 0), SLOT(IDURerIObject, SetCallback, 1)});
}

// Here the calls run the other way, from the plug-in into an object the host supplies, so a
// shifted slot would run the wrong host function. Extend comes last, at 9, not at 1.
TEST(InterfaceSlotsTest, CDURerIObjectCallback) {
    using O = CDURerIObjectCallback;
    ExpectSlots("CDURerIObjectCallback",
                {SLOT(O, CameraInfoCallback, 0), SLOT(O, AccessPermissionCallback, 1),
                 SLOT(O, VideoRawCallback, 2), SLOT(O, VideoBmpCallback, 3),
                 SLOT(O, GetVideoInfoCallback, 4), SLOT(O, AudioRawCallback, 5),
                 SLOT(O, AudioStreamCallback, 6), SLOT(O, GetAudioInfoCallback, 7),
                 SLOT(O, EventCallback, 8), SLOT(O, Extend, 9)});
}

TEST(InterfaceSlotsTest, CDURerIConnectCallback) {
    // The single slot through which Connect reports the outcome of a login to the host.
    ExpectSlots("CDURerIConnectCallback", {SLOT(CDURerIConnectCallback, ConnectCallback, 0)});
}

TEST(InterfaceSlotsTest, KORB_Interface) {
    using K = KORB_Interface;
    // The destructor of KORB_Interface is not virtual and takes no slot. A virtual one takes two
    // under this ABI and, declared ahead of Connect, would move Connect to 2.
    ExpectSlots("KORB_Interface", {SLOT(K, Connect, 0), SLOT(K, Disconnect, 1), SLOT(K, SetInfo, 2),
                                   SLOT(K, ONVIFSetInfo, 3), SLOT(K, Reserved4, 4)});
}

TEST(InterfaceSlotsTest, LAPI_Interface) {
    ExpectSlots("LAPI_Interface", {SLOT(LAPI_Interface, Execute, 0)});
    using L = LAPI_Command_Interface;
    // Execute has slot 0 in both tables, and the steps particular to a command follow it.
    ExpectSlots("LAPI_Command_Interface", {SLOT(L, Execute, 0), SLOT(L, Prepare, 1),
                                           SLOT(L, BuildRequest, 2), SLOT(L, SendAndParse, 3)});
}

TEST(InterfaceSlotsTest, HttpHandler) {
    ExpectSlots("HttpHandler", {SLOT(HttpHandler, SendHttpRequestUseDigest, 0),
                                SLOT(HttpHandler, SendHttpRequestUseDigestLongPolling, 1)});
}

// The slots the parts inherit keep their place in the derived tables.
TEST(InterfaceSlotsTest, DerivedInterfacesStartWithTheExtendSlots) {
    // The cast gives the pointer the derived class's type. Were the base not at the start of
    // IDURerIVideo, the adjustment word would be nonzero and SlotOf would return -1, so this also
    // checks that the base comes first.
    EXPECT_EQ(
        SlotOf(static_cast<bool (IDURerIVideo::*)(int32_t, void*, void*)>(&IDURerIVideo::Extend)),
        1);
    EXPECT_EQ(SlotOf(static_cast<void (IDURerIPTZ::*)(uint32_t)>(&IDURerIPTZ::Destroy)), 0);
}

}  // namespace
}  // namespace korb
