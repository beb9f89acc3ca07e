// A fired event; declared with its setup data. One thread at a time.
#pragma once
#include "editor-support/spine/EventData.h"
