// Event setup data and fired events. One thread at a time.
#include "editor-support/spine/EventData.h"

namespace spine {

EventData::~EventData() = default;

Event::Event(float time, EventData& data)
    : _data(data),
      _time(time),
      _intValue(data.getIntValue()),
      _floatValue(data.getFloatValue()),
      _stringValue(data.getStringValue()),
      _volume(data.getVolume()),
      _balance(data.getBalance()) {}

Event::~Event() = default;

}  // namespace spine
