/*
 * A test-only bus driver beneath Wine's HID stack. Its root-enumerated FDO
 * reports up to two child PDOs: a HID controller (045E/02FF) and a pad that
 * Wine's own XInput lists (045E/02FD). Wine's winehid.sys and hidclass.sys
 * load on each child, as on winebus's children, so that everything above the
 * child (hidclass, hid.dll, hidapi, XInput, the program) is the real thing.
 * A control device (virtual_bus_ioctl.h) lets a test plug and unplug the
 * children, feed input reports and see what was written to them.
 *
 * Written in C: MinGW's ddk/wdm.h does not compile as C++.
 */
#include <ntddk.h>

#include "virtual_bus_ioctl.h"

/* ddk/hidclass.h holds placeholder values for the minidriver codes, so the
 * codes and structures come from Microsoft's documentation, under names of
 * our own. HID_CTL_CODE(id) is CTL_CODE(FILE_DEVICE_KEYBOARD, id,
 * METHOD_NEITHER, FILE_ANY_ACCESS); the _IN_ and _OUT_ kinds use
 * METHOD_IN_DIRECT and METHOD_OUT_DIRECT. */
#define QVB_HID_CODE(id, method) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), (method), FILE_ANY_ACCESS)
#define QVB_HID_GET_DEVICE_DESCRIPTOR QVB_HID_CODE(0, METHOD_NEITHER)
#define QVB_HID_GET_REPORT_DESCRIPTOR QVB_HID_CODE(1, METHOD_NEITHER)
#define QVB_HID_READ_REPORT QVB_HID_CODE(2, METHOD_NEITHER)
#define QVB_HID_WRITE_REPORT QVB_HID_CODE(3, METHOD_NEITHER)
#define QVB_HID_GET_STRING QVB_HID_CODE(4, METHOD_NEITHER)
#define QVB_HID_ACTIVATE_DEVICE QVB_HID_CODE(7, METHOD_NEITHER)
#define QVB_HID_DEACTIVATE_DEVICE QVB_HID_CODE(8, METHOD_NEITHER)
#define QVB_HID_GET_DEVICE_ATTRIBUTES QVB_HID_CODE(9, METHOD_NEITHER)
#define QVB_HID_GET_FEATURE QVB_HID_CODE(100, METHOD_OUT_DIRECT)
#define QVB_HID_SET_OUTPUT_REPORT QVB_HID_CODE(101, METHOD_IN_DIRECT)

typedef struct QVB_HID_XFER_PACKET
{
    PUCHAR reportBuffer;
    ULONG reportBufferLen;
    UCHAR reportId;
} QVB_HID_XFER_PACKET;

typedef struct QVB_HID_DEVICE_ATTRIBUTES
{
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
    USHORT Reserved[11];
} QVB_HID_DEVICE_ATTRIBUTES;

#pragma pack(push, 1)
typedef struct QVB_HID_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdHID;
    UCHAR bCountry;
    UCHAR bNumDescriptors;
    UCHAR bReportType;
    USHORT wReportLength;
} QVB_HID_DESCRIPTOR;
#pragma pack(pop)

/* "QVB ", as pool dumps show it. */
#define QVB_POOL_TAG 0x20425651u

/* Windows asks for the strings by these ids; Wine's hidclass by 1, 2 and 3. */
#define QVB_STRING_MANUFACTURER 14
#define QVB_STRING_PRODUCT 15
#define QVB_STRING_SERIAL 16

/* The controller: a vendor-defined game pad of whole bytes. The expected
 * shape has no report ids, 16 bytes in and 16 bytes out, which the program
 * reads and writes as raw bytes; the others differ in one way each. */
#define QVB_CONTROLLER_HEAD                              \
    0x05, 0x01,       /* Usage Page (Generic Desktop) */ \
    0x09, 0x05,       /* Usage (Game Pad) */             \
    0xA1, 0x01,       /* Collection (Application) */     \
    0x06, 0x00, 0xFF, /*   Usage Page (Vendor 0xFF00) */ \
    0x15, 0x00,       /*   Logical Minimum (0) */        \
    0x26, 0xFF, 0x00, /*   Logical Maximum (255) */      \
    0x75, 0x08        /*   Report Size (8) */
#define QVB_REPORT_ID(id) 0x85, (id)                                     /* Report ID (id) */
#define QVB_INPUT_BYTES(n) 0x95, (n), 0x09, 0x01, 0x81, 0x02             /* n x Usage (1), Input */
#define QVB_OUTPUT_BYTES(n) 0x95, (n), 0x09, 0x02, 0x91, 0x02            /* n x Usage (2), Output */
#define QVB_CONTROLLER_END 0xC0                                          /* End Collection */

static const UCHAR g_byControllerExpected[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(16), QVB_OUTPUT_BYTES(16),
                                                QVB_CONTROLLER_END };
static const UCHAR g_byControllerReportIds[] = { QVB_CONTROLLER_HEAD, QVB_REPORT_ID(1), QVB_INPUT_BYTES(16),
                                                 QVB_REPORT_ID(2), QVB_OUTPUT_BYTES(16), QVB_CONTROLLER_END };
static const UCHAR g_byControllerNoOutput[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(16), QVB_CONTROLLER_END };
static const UCHAR g_byControllerShortOutput[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(16), QVB_OUTPUT_BYTES(8),
                                                   QVB_CONTROLLER_END };
static const UCHAR g_byControllerLongOutput[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(16), QVB_OUTPUT_BYTES(32),
                                                  QVB_CONTROLLER_END };
static const UCHAR g_byControllerLongInput[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(64), QVB_OUTPUT_BYTES(16),
                                                 QVB_CONTROLLER_END };
static const UCHAR g_byControllerShortInput[] = { QVB_CONTROLLER_HEAD, QVB_INPUT_BYTES(8), QVB_OUTPUT_BYTES(16),
                                                  QVB_CONTROLLER_END };

typedef struct QVB_CONTROLLER_SHAPE
{
    const UCHAR* pbyDescriptor;
    USHORT nDescriptorLength;
    ULONG nInputLength; /* the report's bytes, without its id */
    UCHAR byInputId;    /* 0: none */
} QVB_CONTROLLER_SHAPE;

#define QVB_SHAPE(descriptor, nInput, byId) { descriptor, sizeof(descriptor), nInput, byId }
static const QVB_CONTROLLER_SHAPE g_controllerShapes[QVB_SHAPE_COUNT] = {
    QVB_SHAPE(g_byControllerExpected, 16, 0),     QVB_SHAPE(g_byControllerReportIds, 16, 1),
    QVB_SHAPE(g_byControllerNoOutput, 16, 0),     QVB_SHAPE(g_byControllerShortOutput, 16, 0),
    QVB_SHAPE(g_byControllerLongOutput, 16, 0),   QVB_SHAPE(g_byControllerLongInput, 64, 0),
    QVB_SHAPE(g_byControllerShortInput, 8, 0),
};

/* One haptics simple controller as Wine's XInput looks for it: a waveform
 * list (feature report 2) whose ordinal names the waveform, and an intensity
 * (output report 3). Both motors share the two reports. */
#define QVB_HAPTICS_CONTROLLER                                                                     \
    0x05, 0x0E,                         /* Usage Page (Haptics) */                                 \
    0x09, 0x01,                         /* Usage (Simple Haptic Controller) */                     \
    0xA1, 0x02,                         /* Collection (Logical) */                                 \
    0x85, 0x02,                         /*   Report ID (2) */                                      \
    0x09, 0x10,                         /*   Usage (Waveform List) */                              \
    0xA1, 0x04,                         /*   Collection (Named Array) */                           \
    0x0B, 0x03, 0x00, 0x0A, 0x00,       /*     Usage (Ordinal 3), ordinals 1 and 2 are implicit */ \
    0x75, 0x10,                         /*     Report Size (16) */                                 \
    0x95, 0x01,                         /*     Report Count (1) */                                 \
    0xB1, 0x42,                         /*     Feature (Data, Var, Abs, Null) */                   \
    0xC0,                               /*   End Collection */                                     \
    0x85, 0x03,                         /*   Report ID (3) */                                      \
    0x09, 0x23,                         /*   Usage (Intensity) */                                  \
    0x75, 0x10,                         /*   Report Size (16) */                                   \
    0x95, 0x01,                         /*   Report Count (1) */                                   \
    0x91, 0x02,                         /*   Output (Data, Var, Abs) */                            \
    0xC0                                /* End Collection */

/* The pad, as dlls/xinput1_3 reads it: buttons 1 to 11 (A, B, X, Y, LB, RB,
 * BACK, START, LS, RS, guide), the hat, X/Y and Rx/Ry as the sticks, Z and Rz
 * as the left and right triggers; the first simple haptic controller is the
 * left motor (rumble), the second the right (buzz).
 * Input report 1: id, buttons (2 bytes), hat (1), sticks (4 x 2), triggers (2). */
static const UCHAR g_byPadDescriptor[] = {
    0x05, 0x01,                   /* Usage Page (Generic Desktop) */
    0x09, 0x05,                   /* Usage (Game Pad) */
    0xA1, 0x01,                   /* Collection (Application) */
    0x85, 0x01,                   /*   Report ID (1) */
    0x05, 0x09,                   /*   Usage Page (Button) */
    0x19, 0x01,                   /*   Usage Minimum (1) */
    0x29, 0x0B,                   /*   Usage Maximum (11) */
    0x15, 0x00,                   /*   Logical Minimum (0) */
    0x25, 0x01,                   /*   Logical Maximum (1) */
    0x75, 0x01,                   /*   Report Size (1) */
    0x95, 0x0B,                   /*   Report Count (11) */
    0x81, 0x02,                   /*   Input (Data, Var, Abs) */
    0x95, 0x05,                   /*   Report Count (5) */
    0x81, 0x03,                   /*   Input (Const) */
    0x05, 0x01,                   /*   Usage Page (Generic Desktop) */
    0x09, 0x39,                   /*   Usage (Hat Switch) */
    0x15, 0x01,                   /*   Logical Minimum (1) */
    0x25, 0x08,                   /*   Logical Maximum (8) */
    0x75, 0x04,                   /*   Report Size (4) */
    0x95, 0x01,                   /*   Report Count (1) */
    0x81, 0x42,                   /*   Input (Data, Var, Abs, Null) */
    0x81, 0x03,                   /*   Input (Const) */
    0x09, 0x30,                   /*   Usage (X) */
    0x09, 0x31,                   /*   Usage (Y) */
    0x09, 0x33,                   /*   Usage (Rx) */
    0x09, 0x34,                   /*   Usage (Ry) */
    0x16, 0x00, 0x80,             /*   Logical Minimum (-32768) */
    0x26, 0xFF, 0x7F,             /*   Logical Maximum (32767) */
    0x75, 0x10,                   /*   Report Size (16) */
    0x95, 0x04,                   /*   Report Count (4) */
    0x81, 0x02,                   /*   Input (Data, Var, Abs) */
    0x09, 0x32,                   /*   Usage (Z) */
    0x09, 0x35,                   /*   Usage (Rz) */
    0x15, 0x00,                   /*   Logical Minimum (0) */
    0x26, 0xFF, 0x00,             /*   Logical Maximum (255) */
    0x75, 0x08,                   /*   Report Size (8) */
    0x95, 0x02,                   /*   Report Count (2) */
    0x81, 0x02,                   /*   Input (Data, Var, Abs) */
    0x15, 0x00,                   /*   Logical Minimum (0) */
    0x27, 0xFF, 0xFF, 0x00, 0x00, /*   Logical Maximum (65535), for the ordinals and intensities */
    QVB_HAPTICS_CONTROLLER,
    QVB_HAPTICS_CONTROLLER,
    0xC0,                         /* End Collection */
};

/* Feature report 2: the waveform ordinals of the two simple controllers,
 * rumble (0x1005) for the left motor and buzz (0x1004) for the right. */
static const UCHAR g_byPadWaveforms[] = { 0x02, 0x05, 0x10, 0x04, 0x10 };

typedef struct QVB_CHILD_SHAPE
{
    const WCHAR* pszDeviceId;
    const WCHAR* pszInstanceId;
    const WCHAR* pszProduct;
    const WCHAR* pszSerial;
    USHORT nProductId;
    const UCHAR* pbyDescriptor;
    USHORT nDescriptorLength;
    /* As a test feeds it: without the report id for the controller, with it
     * for the pad. */
    ULONG nInputLength;
} QVB_CHILD_SHAPE;

static const QVB_CHILD_SHAPE g_shapes[QVB_CHILD_COUNT] = {
    /* Its descriptor is its shape's, chosen at the plug; its input is fed as
     * the expected 16 bytes. */
    { L"WINEBUS\\VID_045E&PID_02FF", L"QUIVEX&VC-0001", L"Quivex virtual controller", L"VC-0001", 0x02FF,
      NULL, 0, 16 },
    /* hidclass gives Wine's XInput interface to a child whose device id
     * starts with WINEXINPUT\ and holds &XI_. */
    { L"WINEXINPUT\\VID_045E&PID_02FD&XI_00", L"QUIVEX&VP-0001", L"Quivex virtual pad", L"VP-0001", 0x02FD,
      g_byPadDescriptor, sizeof(g_byPadDescriptor), 14 },
    /* The same ids as the first controller: only its instance and strings
     * tell it apart. */
    { L"WINEBUS\\VID_045E&PID_02FF", L"QUIVEX&VC-0002", L"Quivex virtual controller 2", L"VC-0002", 0x02FF,
      NULL, 0, 16 },
};

static const WCHAR g_szCompatibleIds[] = L"WINEBUS\\WINE_COMP_HID\0";
static const WCHAR g_szManufacturer[] = L"Quivex test";

enum
{
    QVB_ROLE_CONTROL = 1,
    QVB_ROLE_FDO = 2,
    QVB_ROLE_PDO = 3
};

typedef struct QVB_EXTENSION
{
    ULONG nRole;
    ULONG nChild;
} QVB_EXTENSION;

typedef struct QVB_INPUT_SLOT
{
    ULONG nLength;
    UCHAR byData[QVB_MAX_REPORT];
} QVB_INPUT_SLOT;

/* One per kind of child. A new instance is created only after the PnP
 * manager has removed the previous one, so one set of state serves both. */
typedef struct QVB_CHILD
{
    PDEVICE_OBJECT pPdo;   /* from creation to IRP_MN_REMOVE_DEVICE */
    BOOLEAN bPlugged;      /* in the bus relations */
    BOOLEAN bStarted;
    BOOLEAN bRemoved;      /* surprise-removed or removed: reads and writes fail */
    PIRP pPendingRead;
    QVB_INPUT_SLOT inputs[QVB_INPUT_QUEUE_DEPTH];
    ULONG nInputFirst;
    ULONG nInputCount;
    LIST_ENTRY heldWrites; /* through Tail.Overlay.ListEntry */
    ULONG nHeldWrites;
    ULONG nWriteMode;
    ULONG nShape;          /* a controller's, from its plug */
} QVB_CHILD;

#define QVB_EVENT_QUEUE_DEPTH 256

typedef struct QVB_BUS
{
    KSPIN_LOCK lock;
    PDEVICE_OBJECT pControl;
    PDEVICE_OBJECT pFdo;
    PDEVICE_OBJECT pBusPdo;    /* the PnP manager's root PDO beneath the FDO */
    PDEVICE_OBJECT pLowerFdo;  /* what the FDO is attached to */
    BOOLEAN bLinkCreated;
    QVB_CHILD children[QVB_CHILD_COUNT];
    QVB_EVENT events[QVB_EVENT_QUEUE_DEPTH];
    ULONG nEventFirst;
    ULONG nEventCount;
    ULONG nEventsLost;
    PIRP pEventsIrp;
} QVB_BUS;

/* Zero-initialised; DriverEntry sets up the rest. */
static QVB_BUS g_bus;

static NTSTATUS Complete(PIRP pIrp, NTSTATUS status, ULONG_PTR nInformation)
{
    pIrp->IoStatus.Status = status;
    pIrp->IoStatus.Information = nInformation;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return status;
}

static void CopyBytes(void* pTo, const void* pFrom, SIZE_T nLength)
{
    UCHAR* pbyTo = (UCHAR*)pTo;
    const UCHAR* pbyFrom = (const UCHAR*)pFrom;
    while (nLength--)
        *pbyTo++ = *pbyFrom++;
}

/* Completes a request that reads nLength bytes into pTo, which has nRoom. */
static NTSTATUS CompleteWithBytes(PIRP pIrp, void* pTo, ULONG nRoom, const void* pFrom, ULONG nLength)
{
    if (nRoom < nLength)
        return Complete(pIrp, STATUS_BUFFER_TOO_SMALL, 0);
    CopyBytes(pTo, pFrom, nLength);
    return Complete(pIrp, STATUS_SUCCESS, nLength);
}

static SIZE_T WideLength(const WCHAR* psz)
{
    SIZE_T n = 0;
    while (psz[n])
        ++n;
    return n;
}

/* A copy in pool memory, which the PnP manager frees; nChars counts every
 * character, terminators included. */
static WCHAR* PoolCopy(const WCHAR* psz, SIZE_T nChars)
{
    WCHAR* pszCopy = (WCHAR*)ExAllocatePoolWithTag(PagedPool, nChars * sizeof(WCHAR), QVB_POOL_TAG);
    if (pszCopy)
        CopyBytes(pszCopy, psz, nChars * sizeof(WCHAR));
    return pszCopy;
}

/* ---- events --------------------------------------------------------------- */

/* With the lock held. */
static void QueueEvent(ULONG nChild, ULONG nKind, LONGLONG nTime, ULONG nMode, const UCHAR* pbyData, ULONG nLength)
{
    QVB_EVENT* pEvent;
    ULONG nCopy = nLength < QVB_MAX_REPORT ? nLength : QVB_MAX_REPORT;
    if (g_bus.nEventCount == QVB_EVENT_QUEUE_DEPTH)
    {
        ++g_bus.nEventsLost;
        return;
    }
    pEvent = &g_bus.events[(g_bus.nEventFirst + g_bus.nEventCount) % QVB_EVENT_QUEUE_DEPTH];
    ++g_bus.nEventCount;
    RtlZeroMemory(pEvent, sizeof(*pEvent));
    pEvent->nChild = nChild;
    pEvent->nKind = nKind;
    pEvent->nTime = nTime;
    pEvent->nMode = nMode;
    pEvent->nLength = nLength;
    CopyBytes(pEvent->byData, pbyData, nCopy);
}

/* With the lock held: moves the queued events, if any, into the waiting
 * request and hands it back for completion; NULL when none waits. */
static PIRP TakeEventsIrpWithEvents(void)
{
    PIRP pIrp = g_bus.pEventsIrp;
    QVB_EVENTS* pOut;
    if (!pIrp)
        return NULL;
    if (!IoSetCancelRoutine(pIrp, NULL))
        return NULL; /* being cancelled: its cancel routine completes it */
    g_bus.pEventsIrp = NULL;
    pOut = (QVB_EVENTS*)pIrp->AssociatedIrp.SystemBuffer;
    RtlZeroMemory(pOut, sizeof(*pOut));
    while (g_bus.nEventCount && pOut->nCount < QVB_EVENTS_PER_CALL)
    {
        pOut->events[pOut->nCount++] = g_bus.events[g_bus.nEventFirst];
        g_bus.nEventFirst = (g_bus.nEventFirst + 1) % QVB_EVENT_QUEUE_DEPTH;
        --g_bus.nEventCount;
    }
    pOut->nLost = g_bus.nEventsLost;
    g_bus.nEventsLost = 0;
    pIrp->IoStatus.Information = sizeof(*pOut);
    return pIrp;
}

/* With the lock held: the waiting request with the queued events, once
 * there are any; else NULL. */
static PIRP TakeEventsIrpIfReady(void)
{
    return g_bus.nEventCount ? TakeEventsIrpWithEvents() : NULL;
}

static void CompleteEventsIrp(PIRP pIrp)
{
    if (pIrp)
    {
        pIrp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    }
}

static void NTAPI CancelEvents(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    KIRQL irql;
    UNREFERENCED_PARAMETER(pDevice);
    IoReleaseCancelSpinLock(pIrp->CancelIrql);
    KeAcquireSpinLock(&g_bus.lock, &irql);
    if (g_bus.pEventsIrp == pIrp)
        g_bus.pEventsIrp = NULL;
    KeReleaseSpinLock(&g_bus.lock, irql);
    Complete(pIrp, STATUS_CANCELLED, 0);
}

/* With the lock held: the waiting request, taken out for completion. */
static PIRP TakeEventsIrp(void)
{
    PIRP pIrp = g_bus.pEventsIrp;
    if (!pIrp || !IoSetCancelRoutine(pIrp, NULL))
        return NULL;
    g_bus.pEventsIrp = NULL;
    return pIrp;
}

/* ---- child I/O ------------------------------------------------------------ */

/* With the lock held: the child's pending read and held writes, unlinked into
 * *pRead and pWrites so that the caller completes them once the lock is gone. */
static void TakeChildIrps(QVB_CHILD* pChild, PIRP* pRead, LIST_ENTRY* pWrites)
{
    *pRead = pChild->pPendingRead;
    pChild->pPendingRead = NULL;
    InitializeListHead(pWrites);
    while (!IsListEmpty(&pChild->heldWrites))
    {
        PLIST_ENTRY pEntry = RemoveHeadList(&pChild->heldWrites);
        InsertTailList(pWrites, pEntry);
    }
    pChild->nHeldWrites = 0;
}

static void CompleteWrites(LIST_ENTRY* pWrites, NTSTATUS status)
{
    while (!IsListEmpty(pWrites))
    {
        PLIST_ENTRY pEntry = RemoveHeadList(pWrites);
        PIRP pIrp = CONTAINING_RECORD(pEntry, IRP, Tail.Overlay.ListEntry);
        const QVB_HID_XFER_PACKET* pPacket = (const QVB_HID_XFER_PACKET*)pIrp->UserBuffer;
        Complete(pIrp, status, NT_SUCCESS(status) ? pPacket->reportBufferLen : 0);
    }
}

/* Removal: the pending read fails, which lets hidclass's read thread see its
 * halt event, and held writes fail, as on a pulled cable. */
static void FailChildIo(QVB_CHILD* pChild)
{
    KIRQL irql;
    PIRP pRead;
    LIST_ENTRY writes;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    pChild->bRemoved = TRUE;
    pChild->nInputCount = 0;
    TakeChildIrps(pChild, &pRead, &writes);
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (pRead)
        Complete(pRead, STATUS_DELETE_PENDING, 0);
    CompleteWrites(&writes, STATUS_DELETE_PENDING);
}

static NTSTATUS ReadReport(QVB_CHILD* pChild, PIRP pIrp, ULONG nBufferLength)
{
    KIRQL irql;
    QVB_INPUT_SLOT slot;
    BOOLEAN bHaveInput = FALSE;
    NTSTATUS status = STATUS_PENDING;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    if (pChild->bRemoved)
        status = STATUS_DELETE_PENDING;
    else if (pChild->nInputCount)
    {
        slot = pChild->inputs[pChild->nInputFirst];
        pChild->nInputFirst = (pChild->nInputFirst + 1) % QVB_INPUT_QUEUE_DEPTH;
        --pChild->nInputCount;
        bHaveInput = TRUE;
    }
    else if (pChild->pPendingRead)
        status = STATUS_DEVICE_BUSY; /* hidclass keeps one read at a time */
    else
    {
        IoMarkIrpPending(pIrp);
        pChild->pPendingRead = pIrp;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    /* A queued report leaves status at pending too: that read must still be
     * completed, or hidclass's read thread waits on it for ever, and so does
     * the removal that waits for that thread. */
    if (status == STATUS_PENDING && !bHaveInput)
        return status;
    if (!bHaveInput)
        return Complete(pIrp, status, 0);
    return CompleteWithBytes(pIrp, pIrp->UserBuffer, nBufferLength, slot.byData, slot.nLength);
}

static NTSTATUS TakeOutput(ULONG nChild, QVB_CHILD* pChild, PIRP pIrp, ULONG nKind)
{
    const QVB_HID_XFER_PACKET* pPacket = (const QVB_HID_XFER_PACKET*)pIrp->UserBuffer;
    const LONGLONG nTime = KeQueryPerformanceCounter(NULL).QuadPart;
    KIRQL irql;
    ULONG nMode;
    PIRP pEventsIrp;
    NTSTATUS status;
    if (!pPacket || !pPacket->reportBuffer)
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    KeAcquireSpinLock(&g_bus.lock, &irql);
    nMode = pChild->nWriteMode;
    if (pChild->bRemoved)
        status = STATUS_DELETE_PENDING;
    else
    {
        QueueEvent(nChild, nKind, nTime, nMode, pPacket->reportBuffer, pPacket->reportBufferLen);
        if (nMode == QVB_WRITE_HOLD)
        {
            IoMarkIrpPending(pIrp);
            InsertTailList(&pChild->heldWrites, &pIrp->Tail.Overlay.ListEntry);
            ++pChild->nHeldWrites;
            status = STATUS_PENDING;
        }
        else
            status = nMode == QVB_WRITE_FAIL ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
    }
    pEventsIrp = TakeEventsIrpIfReady();
    KeReleaseSpinLock(&g_bus.lock, irql);
    CompleteEventsIrp(pEventsIrp);
    if (status == STATUS_PENDING)
        return status;
    return Complete(pIrp, status, NT_SUCCESS(status) ? pPacket->reportBufferLen : 0);
}

static NTSTATUS GetString(const QVB_CHILD_SHAPE* pShape, PIRP pIrp, ULONG nBufferLength)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    /* The low word is the string id, the high word a language. */
    const ULONG nId = (ULONG)(ULONG_PTR)pStack->Parameters.DeviceIoControl.Type3InputBuffer & 0xFFFF;
    const WCHAR* psz;
    SIZE_T nBytes;
    switch (nId)
    {
    case 1:
    case QVB_STRING_MANUFACTURER:
        psz = g_szManufacturer;
        break;
    case 2:
    case QVB_STRING_PRODUCT:
        psz = pShape->pszProduct;
        break;
    case 3:
    case QVB_STRING_SERIAL:
        psz = pShape->pszSerial;
        break;
    default:
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    }
    nBytes = (WideLength(psz) + 1) * sizeof(WCHAR);
    return CompleteWithBytes(pIrp, pIrp->UserBuffer, nBufferLength, psz, (ULONG)nBytes);
}

typedef struct QVB_REPORT_DESCRIPTOR
{
    const UCHAR* pbyBytes;
    USHORT nBytes;
} QVB_REPORT_DESCRIPTOR;

/* The report descriptor a child presents: a controller's is its shape's. */
static QVB_REPORT_DESCRIPTOR ChildDescriptor(ULONG nChild)
{
    QVB_REPORT_DESCRIPTOR descriptor;
    if (QVB_IS_CONTROLLER(nChild))
    {
        const QVB_CONTROLLER_SHAPE* pShape = &g_controllerShapes[g_bus.children[nChild].nShape];
        descriptor.pbyBytes = pShape->pbyDescriptor;
        descriptor.nBytes = pShape->nDescriptorLength;
    }
    else
    {
        descriptor.pbyBytes = g_shapes[nChild].pbyDescriptor;
        descriptor.nBytes = g_shapes[nChild].nDescriptorLength;
    }
    return descriptor;
}

static NTSTATUS PdoInternalIoctl(QVB_EXTENSION* pExt, PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    const ULONG nCode = pStack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG nOutLength = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    const QVB_CHILD_SHAPE* pShape = &g_shapes[pExt->nChild];
    QVB_CHILD* pChild = &g_bus.children[pExt->nChild];
    const QVB_REPORT_DESCRIPTOR report = ChildDescriptor(pExt->nChild);
    switch (nCode)
    {
    case QVB_HID_GET_DEVICE_DESCRIPTOR:
    {
        QVB_HID_DESCRIPTOR descriptor;
        RtlZeroMemory(&descriptor, sizeof(descriptor));
        descriptor.bLength = sizeof(descriptor);
        descriptor.bDescriptorType = 0x21;
        descriptor.bcdHID = 0x0100;
        descriptor.bNumDescriptors = 1;
        descriptor.bReportType = 0x22;
        descriptor.wReportLength = report.nBytes;
        return CompleteWithBytes(pIrp, pIrp->UserBuffer, nOutLength, &descriptor, sizeof(descriptor));
    }
    case QVB_HID_GET_REPORT_DESCRIPTOR:
        return CompleteWithBytes(pIrp, pIrp->UserBuffer, nOutLength, report.pbyBytes, report.nBytes);
    case QVB_HID_GET_DEVICE_ATTRIBUTES:
    {
        QVB_HID_DEVICE_ATTRIBUTES attributes;
        RtlZeroMemory(&attributes, sizeof(attributes));
        attributes.Size = sizeof(attributes);
        attributes.VendorID = 0x045E;
        attributes.ProductID = pShape->nProductId;
        attributes.VersionNumber = 0x0100;
        return CompleteWithBytes(pIrp, pIrp->UserBuffer, nOutLength, &attributes, sizeof(attributes));
    }
    case QVB_HID_GET_STRING:
        return GetString(pShape, pIrp, nOutLength);
    case QVB_HID_READ_REPORT:
        return ReadReport(pChild, pIrp, nOutLength);
    case QVB_HID_WRITE_REPORT:
        return TakeOutput(pExt->nChild, pChild, pIrp, QVB_EVENT_OUTPUT_WRITTEN);
    case QVB_HID_SET_OUTPUT_REPORT:
        return TakeOutput(pExt->nChild, pChild, pIrp, QVB_EVENT_OUTPUT_SET);
    case QVB_HID_GET_FEATURE:
    {
        const QVB_HID_XFER_PACKET* pPacket = (const QVB_HID_XFER_PACKET*)pIrp->UserBuffer;
        if (pExt->nChild != QVB_CHILD_PAD || !pPacket || pPacket->reportId != g_byPadWaveforms[0])
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return CompleteWithBytes(pIrp, pPacket->reportBuffer, pPacket->reportBufferLen, g_byPadWaveforms,
                                 sizeof(g_byPadWaveforms));
    }
    case QVB_HID_ACTIVATE_DEVICE:
    case QVB_HID_DEACTIVATE_DEVICE:
        return Complete(pIrp, STATUS_SUCCESS, 0);
    default:
        return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
    }
}

/* ---- PnP ---------------------------------------------------------------- */

static NTSTATUS PdoQueryId(QVB_EXTENSION* pExt, PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    const QVB_CHILD_SHAPE* pShape = &g_shapes[pExt->nChild];
    WCHAR* pszId;
    switch (pStack->Parameters.QueryId.IdType)
    {
    case BusQueryDeviceID:
        pszId = PoolCopy(pShape->pszDeviceId, WideLength(pShape->pszDeviceId) + 1);
        break;
    case BusQueryHardwareIDs:
    {
        /* A list of one: the id, its terminator and the list's. */
        const SIZE_T nLength = WideLength(pShape->pszDeviceId);
        pszId = (WCHAR*)ExAllocatePoolWithTag(PagedPool, (nLength + 2) * sizeof(WCHAR), QVB_POOL_TAG);
        if (pszId)
        {
            CopyBytes(pszId, pShape->pszDeviceId, nLength * sizeof(WCHAR));
            pszId[nLength] = 0;
            pszId[nLength + 1] = 0;
        }
        break;
    }
    case BusQueryCompatibleIDs:
        pszId = PoolCopy(g_szCompatibleIds, sizeof(g_szCompatibleIds) / sizeof(WCHAR));
        break;
    case BusQueryInstanceID:
        pszId = PoolCopy(pShape->pszInstanceId, WideLength(pShape->pszInstanceId) + 1);
        break;
    default:
        /* Left as the sender set it. */
        return pIrp->IoStatus.Status;
    }
    pIrp->IoStatus.Information = (ULONG_PTR)pszId;
    return pszId ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

static NTSTATUS PdoPnp(QVB_EXTENSION* pExt, PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    QVB_CHILD* pChild = &g_bus.children[pExt->nChild];
    NTSTATUS status = pIrp->IoStatus.Status;
    KIRQL irql;
    switch (pStack->MinorFunction)
    {
    case IRP_MN_QUERY_ID:
        status = PdoQueryId(pExt, pIrp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_START_DEVICE:
        KeAcquireSpinLock(&g_bus.lock, &irql);
        pChild->bStarted = TRUE;
        KeReleaseSpinLock(&g_bus.lock, irql);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        FailChildIo(pChild);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        FailChildIo(pChild);
        KeAcquireSpinLock(&g_bus.lock, &irql);
        if (pChild->pPdo == pDevice)
        {
            pChild->pPdo = NULL;
            pChild->bPlugged = FALSE;
            pChild->bStarted = FALSE;
        }
        KeReleaseSpinLock(&g_bus.lock, irql);
        Complete(pIrp, STATUS_SUCCESS, 0);
        IoDeleteDevice(pDevice);
        return STATUS_SUCCESS;
    default:
        break; /* relations and the rest: left as they came */
    }
    pIrp->IoStatus.Status = status;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS FdoBusRelations(PIRP pIrp)
{
    KIRQL irql;
    ULONG i, nCount = 0;
    PDEVICE_RELATIONS pRelations = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(
        PagedPool, FIELD_OFFSET(DEVICE_RELATIONS, Objects) + QVB_CHILD_COUNT * sizeof(PDEVICE_OBJECT), QVB_POOL_TAG);
    if (!pRelations)
        return STATUS_INSUFFICIENT_RESOURCES;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    for (i = 0; i < QVB_CHILD_COUNT; ++i)
    {
        if (g_bus.children[i].bPlugged)
        {
            /* The PnP manager drops its reference when the child leaves the list. */
            ObReferenceObject(g_bus.children[i].pPdo);
            pRelations->Objects[nCount++] = g_bus.children[i].pPdo;
        }
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    pRelations->Count = nCount;
    pIrp->IoStatus.Information = (ULONG_PTR)pRelations;
    return STATUS_SUCCESS;
}

static void DeleteControlDevice(void)
{
    UNICODE_STRING link;
    if (g_bus.bLinkCreated)
    {
        RtlInitUnicodeString(&link, QVB_LINK_NAME);
        IoDeleteSymbolicLink(&link);
        g_bus.bLinkCreated = FALSE;
    }
    if (g_bus.pControl)
    {
        IoDeleteDevice(g_bus.pControl);
        g_bus.pControl = NULL;
    }
}

static NTSTATUS FdoPnp(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    PDEVICE_OBJECT pLower = g_bus.pLowerFdo;
    NTSTATUS status;
    KIRQL irql;
    PIRP pEventsIrp;
    switch (pStack->MinorFunction)
    {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (pStack->Parameters.QueryDeviceRelations.Type == BusRelations)
        {
            status = FdoBusRelations(pIrp);
            if (!NT_SUCCESS(status))
                return Complete(pIrp, status, 0);
            pIrp->IoStatus.Status = status;
        }
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        pIrp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        /* The PnP manager has removed the children first. */
        KeAcquireSpinLock(&g_bus.lock, &irql);
        pEventsIrp = TakeEventsIrp();
        g_bus.pFdo = NULL;
        g_bus.pBusPdo = NULL;
        g_bus.pLowerFdo = NULL;
        KeReleaseSpinLock(&g_bus.lock, irql);
        if (pEventsIrp)
            Complete(pEventsIrp, STATUS_DELETE_PENDING, 0);
        DeleteControlDevice();
        pIrp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(pIrp);
        status = IoCallDriver(pLower, pIrp);
        IoDetachDevice(pLower);
        IoDeleteDevice(pDevice);
        return status;
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pLower, pIrp);
}

/* ---- the control device --------------------------------------------------- */

static NTSTATUS Plug(ULONG nChild, ULONG nShape)
{
    PDEVICE_OBJECT pPdo = NULL;
    PDEVICE_OBJECT pBusPdo;
    QVB_CHILD* pChild = &g_bus.children[nChild];
    NTSTATUS status;
    KIRQL irql;
    status = IoCreateDevice(g_bus.pControl->DriverObject, sizeof(QVB_EXTENSION), NULL, FILE_DEVICE_BUS_EXTENDER,
                            FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &pPdo);
    if (!NT_SUCCESS(status))
        return status;
    ((QVB_EXTENSION*)pPdo->DeviceExtension)->nRole = QVB_ROLE_PDO;
    ((QVB_EXTENSION*)pPdo->DeviceExtension)->nChild = nChild;
    pPdo->Flags &= ~DO_DEVICE_INITIALIZING;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    pBusPdo = g_bus.pBusPdo;
    if (!pBusPdo)
        status = STATUS_DEVICE_NOT_READY;
    else if (pChild->bPlugged)
        status = STATUS_DEVICE_ALREADY_ATTACHED;
    else if (pChild->pPdo)
        status = STATUS_DEVICE_BUSY;
    else
    {
        pChild->pPdo = pPdo;
        pChild->bPlugged = TRUE;
        pChild->bStarted = FALSE;
        pChild->bRemoved = FALSE;
        pChild->nInputFirst = 0;
        pChild->nInputCount = 0;
        pChild->nShape = nShape;
        pPdo = NULL;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (pPdo)
    {
        IoDeleteDevice(pPdo);
        return status;
    }
    IoInvalidateDeviceRelations(pBusPdo, BusRelations);
    return STATUS_SUCCESS;
}

static NTSTATUS Unplug(ULONG nChild)
{
    QVB_CHILD* pChild = &g_bus.children[nChild];
    PDEVICE_OBJECT pBusPdo;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    pBusPdo = g_bus.pBusPdo;
    if (!pChild->bPlugged)
        status = STATUS_DEVICE_NOT_CONNECTED;
    else
        pChild->bPlugged = FALSE;
    KeReleaseSpinLock(&g_bus.lock, irql);
    /* The PnP manager sends the removal from its own thread, later. */
    if (NT_SUCCESS(status) && pBusPdo)
        IoInvalidateDeviceRelations(pBusPdo, BusRelations);
    return status;
}

/* The report as the child sends it: as fed for the pad and an expected
 * controller; for another shape of controller cut or padded with zeros to its
 * input report, with its report id in front. With the lock held. */
static void ShapeInput(const QVB_INPUT* pInput, const QVB_CHILD* pChild, QVB_INPUT_SLOT* pReport)
{
    const QVB_CONTROLLER_SHAPE* pShape = &g_controllerShapes[pChild->nShape];
    ULONG nAt = 0;
    RtlZeroMemory(pReport, sizeof(*pReport));
    if (!QVB_IS_CONTROLLER(pInput->nChild) || pChild->nShape == QVB_SHAPE_EXPECTED)
    {
        pReport->nLength = pInput->nLength;
        CopyBytes(pReport->byData, pInput->byData, pInput->nLength);
        return;
    }
    if (pShape->byInputId)
        pReport->byData[nAt++] = pShape->byInputId;
    CopyBytes(pReport->byData + nAt, pInput->byData,
              pInput->nLength < pShape->nInputLength ? pInput->nLength : pShape->nInputLength);
    pReport->nLength = nAt + pShape->nInputLength;
}

static NTSTATUS Input(const QVB_INPUT* pInput)
{
    QVB_CHILD* pChild = &g_bus.children[pInput->nChild];
    PIRP pRead = NULL;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    QVB_INPUT_SLOT report;
    if (pInput->nLength < 1 || pInput->nLength > g_shapes[pInput->nChild].nInputLength)
        return STATUS_INVALID_BUFFER_SIZE;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    ShapeInput(pInput, pChild, &report);
    if (!pChild->bPlugged || pChild->bRemoved)
        status = STATUS_DEVICE_NOT_CONNECTED;
    else if (pChild->pPendingRead)
    {
        pRead = pChild->pPendingRead;
        pChild->pPendingRead = NULL;
    }
    else if (pChild->nInputCount == QVB_INPUT_QUEUE_DEPTH)
        status = STATUS_INSUFFICIENT_RESOURCES;
    else
    {
        pChild->inputs[(pChild->nInputFirst + pChild->nInputCount) % QVB_INPUT_QUEUE_DEPTH] = report;
        ++pChild->nInputCount;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (pRead)
    {
        const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pRead);
        if (pStack->Parameters.DeviceIoControl.OutputBufferLength < report.nLength)
        {
            Complete(pRead, STATUS_BUFFER_TOO_SMALL, 0);
            return STATUS_BUFFER_TOO_SMALL;
        }
        CopyBytes(pRead->UserBuffer, report.byData, report.nLength);
        Complete(pRead, STATUS_SUCCESS, report.nLength);
    }
    return status;
}

static NTSTATUS SetWriteMode(const QVB_WRITE_MODE* pMode)
{
    KIRQL irql;
    if (pMode->nMode > QVB_WRITE_FAIL)
        return STATUS_INVALID_PARAMETER;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    g_bus.children[pMode->nChild].nWriteMode = pMode->nMode;
    KeReleaseSpinLock(&g_bus.lock, irql);
    return STATUS_SUCCESS;
}

static NTSTATUS ReleaseWrites(ULONG nChild)
{
    KIRQL irql;
    LIST_ENTRY writes;
    InitializeListHead(&writes);
    KeAcquireSpinLock(&g_bus.lock, &irql);
    while (!IsListEmpty(&g_bus.children[nChild].heldWrites))
        InsertTailList(&writes, RemoveHeadList(&g_bus.children[nChild].heldWrites));
    g_bus.children[nChild].nHeldWrites = 0;
    KeReleaseSpinLock(&g_bus.lock, irql);
    CompleteWrites(&writes, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

static NTSTATUS NextEvents(PIRP pIrp)
{
    KIRQL irql;
    PIRP pReady;
    NTSTATUS status = STATUS_PENDING;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    if (g_bus.pEventsIrp)
        status = STATUS_DEVICE_BUSY;
    else
    {
        IoMarkIrpPending(pIrp);
        g_bus.pEventsIrp = pIrp;
        IoSetCancelRoutine(pIrp, CancelEvents);
        if (pIrp->Cancel && IoSetCancelRoutine(pIrp, NULL))
        {
            g_bus.pEventsIrp = NULL;
            status = STATUS_CANCELLED;
        }
    }
    pReady = status == STATUS_PENDING ? TakeEventsIrpIfReady() : NULL;
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (status != STATUS_PENDING)
    {
        Complete(pIrp, status, 0);
        /* Marked pending above when cancelled before it could wait. */
        return status == STATUS_CANCELLED ? STATUS_PENDING : status;
    }
    CompleteEventsIrp(pReady);
    return STATUS_PENDING;
}

static NTSTATUS WakeEvents(void)
{
    KIRQL irql;
    PIRP pWaiting;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    pWaiting = TakeEventsIrpWithEvents();
    KeReleaseSpinLock(&g_bus.lock, irql);
    CompleteEventsIrp(pWaiting);
    return STATUS_SUCCESS;
}

static void QueryState(QVB_STATE* pState)
{
    KIRQL irql;
    ULONG i;
    RtlZeroMemory(pState, sizeof(*pState));
    KeAcquireSpinLock(&g_bus.lock, &irql);
    for (i = 0; i < QVB_CHILD_COUNT; ++i)
    {
        const QVB_CHILD* pChild = &g_bus.children[i];
        pState->children[i].bPlugged = pChild->bPlugged;
        pState->children[i].bRemoving = pChild->pPdo && !pChild->bPlugged;
        pState->children[i].bStarted = pChild->bStarted;
        pState->children[i].bReadPending = pChild->pPendingRead != NULL;
        pState->children[i].nQueuedInputs = pChild->nInputCount;
        pState->children[i].nHeldWrites = pChild->nHeldWrites;
        pState->children[i].nWriteMode = pChild->nWriteMode;
        pState->children[i].nShape = pChild->nShape;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
}

/* The request's input, when it is exactly nSize bytes and names a child. */
static const void* ChildRequest(PIRP pIrp, ULONG nSize)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    const void* pIn = pIrp->AssociatedIrp.SystemBuffer;
    if (pStack->Parameters.DeviceIoControl.InputBufferLength != nSize || !pIn)
        return NULL;
    /* Every request that names a child starts with its number. */
    if (((const QVB_CHILD_REQUEST*)pIn)->nChild >= QVB_CHILD_COUNT)
        return NULL;
    return pIn;
}

static NTSTATUS ControlIoctl(PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    const ULONG nCode = pStack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG nOutLength = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* pIn;
    if (!g_bus.pBusPdo)
        return Complete(pIrp, STATUS_DEVICE_NOT_READY, 0);
    switch (nCode)
    {
    case IOCTL_QVB_PLUG:
    {
        const QVB_PLUG* pPlug = (const QVB_PLUG*)ChildRequest(pIrp, sizeof(QVB_PLUG));
        if (!pPlug || pPlug->nShape >= QVB_SHAPE_COUNT ||
            (pPlug->nShape != QVB_SHAPE_EXPECTED && !QVB_IS_CONTROLLER(pPlug->nChild)))
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return Complete(pIrp, Plug(pPlug->nChild, pPlug->nShape), 0);
    }
    case IOCTL_QVB_UNPLUG:
        if (!(pIn = ChildRequest(pIrp, sizeof(QVB_CHILD_REQUEST))))
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return Complete(pIrp, Unplug(((const QVB_CHILD_REQUEST*)pIn)->nChild), 0);
    case IOCTL_QVB_INPUT:
        if (!(pIn = ChildRequest(pIrp, sizeof(QVB_INPUT))))
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return Complete(pIrp, Input((const QVB_INPUT*)pIn), 0);
    case IOCTL_QVB_WRITE_MODE:
        if (!(pIn = ChildRequest(pIrp, sizeof(QVB_WRITE_MODE))))
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return Complete(pIrp, SetWriteMode((const QVB_WRITE_MODE*)pIn), 0);
    case IOCTL_QVB_RELEASE_WRITES:
        if (!(pIn = ChildRequest(pIrp, sizeof(QVB_CHILD_REQUEST))))
            return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
        return Complete(pIrp, ReleaseWrites(((const QVB_CHILD_REQUEST*)pIn)->nChild), 0);
    case IOCTL_QVB_NEXT_EVENTS:
        if (nOutLength < sizeof(QVB_EVENTS) || !pIrp->AssociatedIrp.SystemBuffer)
            return Complete(pIrp, STATUS_BUFFER_TOO_SMALL, 0);
        return NextEvents(pIrp);
    case IOCTL_QVB_WAKE_EVENTS:
        return Complete(pIrp, WakeEvents(), 0);
    case IOCTL_QVB_QUERY:
        if (nOutLength < sizeof(QVB_STATE) || !pIrp->AssociatedIrp.SystemBuffer)
            return Complete(pIrp, STATUS_BUFFER_TOO_SMALL, 0);
        QueryState((QVB_STATE*)pIrp->AssociatedIrp.SystemBuffer);
        return Complete(pIrp, STATUS_SUCCESS, sizeof(QVB_STATE));
    default:
        return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* ---- dispatch ------------------------------------------------------------- */

static NTSTATUS NTAPI DispatchCreateClose(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    UNREFERENCED_PARAMETER(pDevice);
    return Complete(pIrp, STATUS_SUCCESS, 0);
}

/* A handle closed with its events request still waiting. */
static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    PIRP pEventsIrp = NULL;
    KIRQL irql;
    UNREFERENCED_PARAMETER(pDevice);
    KeAcquireSpinLock(&g_bus.lock, &irql);
    if (g_bus.pEventsIrp && IoGetCurrentIrpStackLocation(g_bus.pEventsIrp)->FileObject == pStack->FileObject)
        pEventsIrp = TakeEventsIrp();
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (pEventsIrp)
        Complete(pEventsIrp, STATUS_CANCELLED, 0);
    return Complete(pIrp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    const QVB_EXTENSION* pExt = (const QVB_EXTENSION*)pDevice->DeviceExtension;
    if (pExt->nRole == QVB_ROLE_CONTROL)
        return ControlIoctl(pIrp);
    return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI DispatchInternalDeviceControl(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    QVB_EXTENSION* pExt = (QVB_EXTENSION*)pDevice->DeviceExtension;
    if (pExt->nRole == QVB_ROLE_PDO)
        return PdoInternalIoctl(pExt, pIrp);
    if (pExt->nRole == QVB_ROLE_FDO)
    {
        IoSkipCurrentIrpStackLocation(pIrp);
        return IoCallDriver(g_bus.pLowerFdo, pIrp);
    }
    return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT pDevice, PIRP pIrp)
{
    QVB_EXTENSION* pExt = (QVB_EXTENSION*)pDevice->DeviceExtension;
    if (pExt->nRole == QVB_ROLE_PDO)
        return PdoPnp(pExt, pDevice, pIrp);
    if (pExt->nRole == QVB_ROLE_FDO)
        return FdoPnp(pDevice, pIrp);
    return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
}

/* One bus: its FDO and the control device come and go together. */
static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pBusPdo)
{
    UNICODE_STRING name;
    UNICODE_STRING link;
    PDEVICE_OBJECT pFdo = NULL;
    PDEVICE_OBJECT pControl = NULL;
    NTSTATUS status;
    if (g_bus.pFdo)
        return STATUS_DEVICE_ALREADY_ATTACHED;
    status = IoCreateDevice(pDriver, sizeof(QVB_EXTENSION), NULL, FILE_DEVICE_BUS_EXTENDER, FILE_DEVICE_SECURE_OPEN,
                            FALSE, &pFdo);
    if (!NT_SUCCESS(status))
        return status;
    ((QVB_EXTENSION*)pFdo->DeviceExtension)->nRole = QVB_ROLE_FDO;
    RtlInitUnicodeString(&name, QVB_DEVICE_NAME);
    status = IoCreateDevice(pDriver, sizeof(QVB_EXTENSION), &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                            &pControl);
    if (!NT_SUCCESS(status))
    {
        IoDeleteDevice(pFdo);
        return status;
    }
    ((QVB_EXTENSION*)pControl->DeviceExtension)->nRole = QVB_ROLE_CONTROL;
    g_bus.pControl = pControl;
    RtlInitUnicodeString(&link, QVB_LINK_NAME);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status))
    {
        DeleteControlDevice();
        IoDeleteDevice(pFdo);
        return status;
    }
    g_bus.bLinkCreated = TRUE;
    g_bus.pLowerFdo = IoAttachDeviceToDeviceStack(pFdo, pBusPdo);
    if (!g_bus.pLowerFdo)
    {
        DeleteControlDevice();
        IoDeleteDevice(pFdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    g_bus.pFdo = pFdo;
    g_bus.pBusPdo = pBusPdo;
    pControl->Flags &= ~DO_DEVICE_INITIALIZING;
    pFdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void NTAPI DriverUnload(PDRIVER_OBJECT pDriver)
{
    UNREFERENCED_PARAMETER(pDriver);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath)
{
    ULONG i;
    UNREFERENCED_PARAMETER(pRegistryPath);
    KeInitializeSpinLock(&g_bus.lock);
    for (i = 0; i < QVB_CHILD_COUNT; ++i)
        InitializeListHead(&g_bus.children[i].heldWrites);
    pDriver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    pDriver->DriverExtension->AddDevice = AddDevice;
    pDriver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}
