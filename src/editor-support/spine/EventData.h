// Setup values of a named event (and its audio), and the Event instances that
// event timelines fire. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

// Keeps the setup values of a named event and the instances fired from it. An Event copies the
// numbers, string, volume and balance from its EventData when constructed, so later changes to
// either side don't reach the other. The name and audio path are not copied and are read through
// getData().
class EventData : public SpineObject {
public:
    explicit EventData(const String& name) : _name(name) {}
    ~EventData() override;

    const String& getName() const { return _name; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    // Fixed at construction, which also rules out assigning one EventData to another.
    const String _name;
    int _intValue = 0;
    float _floatValue = 0;
    String _stringValue{""};
    String _audioPath;
    float _volume = 1, _balance = 0;
};

class Event : public SpineObject {
public:
    Event(float time, EventData& data);
    ~Event() override;

    EventData& getData() { return _data; }
    float getTime() const { return _time; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    friend class EventTimeline;

    // A reference, not a copy: the setup data must outlive every event made from it.
    EventData& _data;
    // Const, so a key time taken from the event can't drift from it later.
    const float _time;
    int _intValue;
    float _floatValue;
    String _stringValue;
    float _volume, _balance;
    // There is no accessor; outside this class only the friend EventTimeline can reach it.
    bool _held = false;  // a timeline frame owns it
};

}  // namespace spine
