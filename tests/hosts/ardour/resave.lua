-- ardour7-lua resave.lua DIR NAME [LABEL]...
-- Loads the session, waits for Quillfern to restore, prints what Ardour shows for each LABEL of
-- Quillfern's parameters (value and text), saves the session again and closes it.
local dir, name = arg[1], arg[2]

if not load_session (dir, name) then
	print ("error: cannot load the session")
	os.exit (1)
end

sleep (2)

local track = Session:route_by_name ("Signal")
local plugin = track:nth_plugin (0)
assert (not plugin:isnil (), "no plugin on the track")

local wanted = {}
for i = 3, #arg do wanted[arg[i]] = true end

local automatable = plugin:to_automatable ()
for param in automatable:all_automatable_params ():iter () do
	local control = automatable:automation_control (param, false)
	if not control:isnil () and wanted[control:name ()] then
		local desc = control:desc ()
		local value = control:get_value ()
		local points, shown = 0, "-"
		for text, point in pairs (ARDOUR.LuaAPI.desc_scale_points (desc)) do
			points = points + 1
			if math.abs (point - value) < 1e-6 then shown = text end
		end
		print (string.format ("shown %s | value %g | label %s | range %g..%g | scale points %d | enumeration %s | toggled %s",
		                      control:name (), value, shown, desc.lower, desc.upper, points,
		                      tostring (desc.enumeration), tostring (desc.toggled)))
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
