// The play head of the framework's LV2 wrapper, put in place of its own when the LV2 plugin is
// built (cmake/Lv2WrapperFix.cmake). The wrapper's own forgets the position at every block and
// knows it again only in a block that brings a time:Position, while LV2 hosts send one only when
// the transport starts, stops, locates or changes tempo. This one keeps the last report and
// carries it forward block by block, so the transport keeps running between reports.
class PlayHead : public AudioPlayHead
{
public:
    PlayHead (LV2_URID_Map mapFeatureIn, double sampleRateIn) : parser (mapFeatureIn), running (sampleRateIn) {}

    // Called as every block begins, before its events are read: the block before it has played.
    void startBlock (uint32_t numFrames)
    {
        running.advance (framesOfLastBlock);
        framesOfLastBlock = (int) numFrames;
    }

    void readNewInfo (const LV2_Atom_Event* event)
    {
        if (event->body.type != mLV2_ATOM__Object && event->body.type != mLV2_ATOM__Blank)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_TIME__Position)
            return;

        const LV2_Atom* atomFrame = nullptr;
        const LV2_Atom* atomSpeed = nullptr;
        const LV2_Atom* atomBar = nullptr;
        const LV2_Atom* atomBarBeat = nullptr;
        const LV2_Atom* atomBeat = nullptr;
        const LV2_Atom* atomBeatUnit = nullptr;
        const LV2_Atom* atomBeatsPerBar = nullptr;
        const LV2_Atom* atomBeatsPerMinute = nullptr;

        LV2_Atom_Object_Query query[] { { mLV2_TIME__frame, &atomFrame },
                                        { mLV2_TIME__speed, &atomSpeed },
                                        { mLV2_TIME__bar, &atomBar },
                                        { mLV2_TIME__barBeat, &atomBarBeat },
                                        { mLV2_TIME__beat, &atomBeat },
                                        { mLV2_TIME__beatUnit, &atomBeatUnit },
                                        { mLV2_TIME__beatsPerBar, &atomBeatsPerBar },
                                        { mLV2_TIME__beatsPerMinute, &atomBeatsPerMinute },
                                        LV2_ATOM_OBJECT_QUERY_END };

        lv2_atom_object_query (object, query);

        // Every field is read as a double, so that no value a host sends can overflow on the
        // way; the counts are then taken only when they are whole numbers of a sensible size.
        const auto number = [this] (const LV2_Atom* atom)
        { return parser.parseNumericAtom<double> (atom); };
        const auto count = [&] (const LV2_Atom* atom, double limit) -> Optional<int64_t>
        {
            const auto value = number (atom);

            if (value.hasValue() && std::abs (*value) <= limit && *value == std::floor (*value))
                return (int64_t) *value;

            return {};
        };

        qf::TimeReport report;
        report.speed = number (atomSpeed);
        report.frame = count (atomFrame, 1.0e15);
        report.bar = count (atomBar, 1.0e12);
        report.barBeat = number (atomBarBeat);
        report.beat = number (atomBeat);
        report.beatsPerBar = number (atomBeatsPerBar);
        report.beatsPerMinute = number (atomBeatsPerMinute);

        if (const auto unit = count (atomBeatUnit, 256.0))
            report.beatUnit = (int) *unit;

        running.receive (report, (int) jlimit<int64_t> (0, framesOfLastBlock, event->time.frames));
    }

    Optional<PositionInfo> getPosition() const override { return running.position(); }

private:
    lv2_shared::NumericAtomParser parser;
    qf::RunningPosition running;
    int framesOfLastBlock = 0;

#define X(str) const LV2_URID m##str = parser.map (str);
    X (LV2_ATOM__Blank)
    X (LV2_ATOM__Object)
    X (LV2_TIME__Position)
    X (LV2_TIME__beat)
    X (LV2_TIME__barBeat)
    X (LV2_TIME__beatUnit)
    X (LV2_TIME__beatsPerBar)
    X (LV2_TIME__beatsPerMinute)
    X (LV2_TIME__frame)
    X (LV2_TIME__speed)
    X (LV2_TIME__bar)
#undef X

    JUCE_LEAK_DETECTOR (PlayHead)
};
