-- ardour7-lua make-signal.lua DIR NAME SECONDS HZ ATTENUATION
-- A new 48 kHz session (Dummy backend) with one stereo track, "Signal", whose only region is
-- a steady sine (ATTENUATION dB below full scale): Ardour's SinGen generator bounced into the session from sample 0. The session
-- range is the region. Prints "source PATH" for each channel's file.
local dir, name = arg[1], arg[2]
local seconds, hz, db = tonumber (arg[3]), tonumber (arg[4]), -tonumber (arg[5]) -- not "-20": ardour7-lua would take it for an option

if not create_session (dir, name, 48000) then
	print ("error: cannot create the session")
	os.exit (1)
end

print ("block", Session:get_block_size (), "rate", Session:nominal_sample_rate ())

local track = Session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "SinGen")
assert (not gen:isnil (), "no SinGen")
track:add_processor_by_index (gen, 0, nil, true)
ARDOUR.LuaAPI.set_processor_param (gen, 0, hz)
ARDOUR.LuaAPI.set_processor_param (gen, 1, db)
sleep (1) -- its level glides to the new setting while the engine runs

local length = math.floor (48000 * seconds)
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), gen, true, "signal")
assert (not region:isnil (), "the bounce made no region")
track:remove_processor (gen, nil, true)

-- Added as an editing operation that Ardour counts as inserting a region, so that the session
-- range follows the region.
local playlist = track:playlist ()
Session:begin_reversible_command ("insert region")
playlist:to_stateful ():clear_changes ()
playlist:add_region (region, Temporal.timepos_t (0), 1, false)
Session:add_stateful_diff_command (playlist:to_statefuldestructible ())
Session:commit_reversible_command (nil)

local range = Session:locations ():session_range_location ()
print ("range", range:start ():samples (), range:_end ():samples ())

for source in region:master_sources ():iter () do
	print ("source " .. source:to_filesource ():path ())
end

Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
