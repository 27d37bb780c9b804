-- ardour7-lua reactivate.lua DIR NAME [TIMES]
-- Loads the session and, while Quillfern's lanes are still loading their plugins, deactivates
-- and activates Quillfern TIMES times (40 unless told) and changes the engine's buffer size every
-- second time (Ardour then prepares its plugins again from its process thread), as
-- Ardour does when a plugin's latency changes or the engine is reconfigured; then rolls the
-- transport for two seconds. Prints "reactivated N" and "rolled"; a hang is Ardour's time limit.
local dir, name = arg[1], arg[2]
local times = tonumber (arg[3] or "40")

if not load_session (dir, name) then
	print ("error: cannot load the session")
	os.exit (1)
end

local track = Session:route_by_name ("Signal")
assert (not track:isnil (), "no track Signal")
local plugin = track:nth_plugin (0)
assert (not plugin:isnil (), "no plugin on the track")

local engine = Session:engine ()
local sizes = { 512, 1024 }

for i = 1, times do
	plugin:deactivate ()
	ARDOUR.LuaAPI.usleep (5000)
	plugin:activate ()
	ARDOUR.LuaAPI.usleep (15000)
	if i % 2 == 0 then
		engine:set_buffer_size (sizes[(i // 2) % 2 + 1])
	end
end
print ("reactivated " .. times .. ", block " .. Session:get_block_size ())

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (2)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
print ("rolled")

close_session ()
quit ()
