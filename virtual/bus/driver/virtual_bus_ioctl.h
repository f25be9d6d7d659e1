/*
 * The virtual bus's control device: what a test in user mode and the driver
 * (virtual_bus.c) say to each other through DeviceIoControl on
 * \\.\QuivexVirtualBus. Plain C with fixed-size structures, so that both
 * sides, of either compiler, lay them out alike.
 */
#ifndef QUIVEX_VIRTUAL_BUS_IOCTL_H
#define QUIVEX_VIRTUAL_BUS_IOCTL_H

#include <stdint.h>

#define QVB_USER_PATH L"\\\\.\\QuivexVirtualBus"
#define QVB_DEVICE_NAME L"\\Device\\QuivexVirtualBus"
#define QVB_LINK_NAME L"\\??\\QuivexVirtualBus"

/* CTL_CODE(0x8000, 0x800 + n, METHOD_BUFFERED, FILE_ANY_ACCESS), spelled out
 * so that neither winioctl.h nor wdm.h is needed here. */
#define QVB_IOCTL(n) ((uint32_t)((0x8000u << 16) | ((0x800u + (n)) << 2)))

/* In: QVB_PLUG. Fails with "busy" while the previous instance of that child
 * is still being taken away by the PnP manager. Either controller may take
 * any shape; the pad has only its own. */
#define IOCTL_QVB_PLUG QVB_IOCTL(0)
/* In: QVB_CHILD_REQUEST. Pending reads fail once the PnP manager removes it. */
#define IOCTL_QVB_UNPLUG QVB_IOCTL(1)
/* In: QVB_INPUT. Completes the child's pending read report with the bytes, or
 * queues them (QVB_INPUT_QUEUE_DEPTH at most) until the next read comes. */
#define IOCTL_QVB_INPUT QVB_IOCTL(2)
/* In: QVB_WRITE_MODE. */
#define IOCTL_QVB_WRITE_MODE QVB_IOCTL(3)
/* In: QVB_CHILD_REQUEST. Completes every held write of the child. */
#define IOCTL_QVB_RELEASE_WRITES QVB_IOCTL(4)
/* Out: QVB_EVENTS. Pends until at least one event is queued, or until
 * IOCTL_QVB_WAKE_EVENTS. One at a time. */
#define IOCTL_QVB_NEXT_EVENTS QVB_IOCTL(5)
/* Out: QVB_STATE. */
#define IOCTL_QVB_QUERY QVB_IOCTL(6)
/* Completes the waiting IOCTL_QVB_NEXT_EVENTS at once, with the events
 * queued, if any: how a wait for events ends early. Not CancelIoEx: Wine
 * 8.0 delivers a cancel to a driver by the request's address, and one that
 * crosses the request's completion strikes whatever request winedevice.exe
 * has put in that memory since, a program's read on the controller too. */
#define IOCTL_QVB_WAKE_EVENTS QVB_IOCTL(7)

enum
{
    QVB_CHILD_CONTROLLER = 0,   /* HID, 045E/02FF, 16-byte input and output reports, no report ids */
    QVB_CHILD_PAD = 1,          /* Wine's XInput pad, 045E/02FD */
    QVB_CHILD_CONTROLLER_2 = 2, /* a second controller with the same ids, its own serial */
    QVB_CHILD_COUNT = 3
};

#define QVB_IS_CONTROLLER(nChild) ((nChild) == QVB_CHILD_CONTROLLER || (nChild) == QVB_CHILD_CONTROLLER_2)

/* Controllers that are not quite what the program expects. Input is still
 * fed as the expected 16 bytes: the driver cuts or pads them to the shape's
 * input report, and puts the shape's report id in front. */
enum
{
    QVB_SHAPE_EXPECTED = 0,      /* 16 bytes in, 16 out, no report ids */
    QVB_SHAPE_REPORT_IDS = 1,    /* input report 1 and output report 2, 16 bytes each */
    QVB_SHAPE_NO_OUTPUT = 2,     /* 16 bytes in, no output report */
    QVB_SHAPE_SHORT_OUTPUT = 3,  /* 16 bytes in, 8 out */
    QVB_SHAPE_LONG_OUTPUT = 4,   /* 16 bytes in, 32 out */
    QVB_SHAPE_LONG_INPUT = 5,    /* 64 bytes in, 16 out */
    QVB_SHAPE_SHORT_INPUT = 6,   /* 8 bytes in, 16 out */
    QVB_SHAPE_COUNT = 7
};

enum
{
    QVB_WRITE_COMPLETE = 0, /* each write completes at once, with its full length */
    QVB_WRITE_HOLD = 1,     /* each write stays pending until RELEASE_WRITES or unplug */
    QVB_WRITE_FAIL = 2      /* each write fails at once */
};

enum
{
    QVB_EVENT_OUTPUT_WRITTEN = 1, /* IOCTL_HID_WRITE_REPORT: WriteFile, hid_write */
    QVB_EVENT_OUTPUT_SET = 2      /* IOCTL_HID_SET_OUTPUT_REPORT: HidD_SetOutputReport */
};

#define QVB_MAX_REPORT 64
#define QVB_INPUT_QUEUE_DEPTH 8
#define QVB_EVENTS_PER_CALL 32

typedef struct QVB_CHILD_REQUEST
{
    uint32_t nChild;
} QVB_CHILD_REQUEST;

typedef struct QVB_PLUG
{
    uint32_t nChild;
    uint32_t nShape; /* a controller's; QVB_SHAPE_EXPECTED for the pad */
} QVB_PLUG;

typedef struct QVB_INPUT
{
    uint32_t nChild;
    /* 1 up to the child's input report length (16 for the controller; the
     * pad's 14 include its report id, 1). */
    uint32_t nLength;
    uint8_t byData[QVB_MAX_REPORT];
} QVB_INPUT;

typedef struct QVB_WRITE_MODE
{
    uint32_t nChild;
    uint32_t nMode;
} QVB_WRITE_MODE;

typedef struct QVB_EVENT
{
    uint32_t nChild;
    uint32_t nKind;
    /* KeQueryPerformanceCounter when the driver received it: under Wine the
     * clock of QueryPerformanceCounter in user mode. */
    int64_t nTime;
    /* The write mode that met it. */
    uint32_t nMode;
    /* The report's length as the driver got it; byData holds the first
     * QVB_MAX_REPORT bytes. The controller's writes come without the report
     * number; the pad's carry their report id first. */
    uint32_t nLength;
    uint8_t byData[QVB_MAX_REPORT];
} QVB_EVENT;

typedef struct QVB_EVENTS
{
    uint32_t nCount;
    /* Events dropped since the last call because the driver's queue was full. */
    uint32_t nLost;
    QVB_EVENT events[QVB_EVENTS_PER_CALL];
} QVB_EVENTS;

typedef struct QVB_CHILD_STATE
{
    uint32_t bPlugged;  /* reported to the PnP manager */
    uint32_t bRemoving; /* a previous instance not yet removed by the PnP manager */
    uint32_t bStarted;  /* the current instance started by the PnP manager */
    uint32_t bReadPending;
    uint32_t nQueuedInputs;
    uint32_t nHeldWrites;
    uint32_t nWriteMode;
    uint32_t nShape;
} QVB_CHILD_STATE;

typedef struct QVB_STATE
{
    QVB_CHILD_STATE children[QVB_CHILD_COUNT];
} QVB_STATE;

#endif
