-- ardour7-lua resave.lua DIR NAME [LABEL]...
-- Loads the session, waits for Quillfern to restore, prints what Ardour holds for each LABEL of
-- Quillfern's parameters (the control's value and its descriptor), saves the session again and
-- closes it.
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
	if not control:isnil () and (wanted[control:name ()] or wanted[control:desc ().label]) then
		local desc = control:desc ()
		print (string.format ("shown %s | value %g | range %g..%g | enumeration %s | toggled %s | integer steps %s",
		                      desc.label, control:get_value (), desc.lower, desc.upper,
		                      tostring (desc.enumeration), tostring (desc.toggled), tostring (desc.integer_step)))
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
