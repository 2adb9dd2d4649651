// Everything libkorvo exports.
#pragma once

#include "korvo/KorvoCommand.h"
#include "korvo/KorvoDfu.h"
#include "korvo/KorvoEvent.h"
#include "korvo/KorvoEventInterface.h"
#include "korvo/KorvoException.h"
#include "korvo/KorvoFirmwareEvent.h"
#include "korvo/KorvoJobInterface.h"
#include "korvo/KorvoMessage.h"
#include "korvo/KorvoSemaphore.h"
#include "korvo/KorvoServoTraceMsg.h"
#include "korvo/KorvoTransport.h"
#include "korvo/KorvoUsbClient.h"
#include "korvo/KorvoUsbDevice.h"
