-- ardour7-lua add-quillfern.lua DIR NAME FORMAT [LABEL BEFORE AFTER AT]
-- Loads the session, inserts Quillfern (FORMAT vst3 or lv2) first on the track "Signal" and saves.
-- With LABEL: the Quillfern parameter of that name is automated (Play): BEFORE until sample
-- AT - 1, AFTER from sample AT on (plain values).
local dir, name, format = arg[1], arg[2], arg[3]
local label, before, after, at = arg[4], tonumber (arg[5]), tonumber (arg[6]), tonumber (arg[7])

if not load_session (dir, name) then
	print ("error: cannot load the session")
	os.exit (1)
end

local track = Session:route_by_name ("Signal")
assert (not track:isnil (), "no track Signal")

local plugin
if format == "lv2" then
	plugin = ARDOUR.LuaAPI.new_plugin (Session, "https://quillfern.org/plugins/quillfern", ARDOUR.PluginType.LV2, "")
else
	plugin = ARDOUR.LuaAPI.new_plugin (Session, "ABCDEF019182FAEB516C666E516C666E", ARDOUR.PluginType.VST3, "")
end

if plugin:isnil () then
	print ("error: Ardour found no " .. format .. " Quillfern")
	os.exit (1)
end

track:add_processor_by_index (plugin, 0, nil, true)
print ("inserted " .. plugin:name () .. " (" .. format .. ")")

-- QF_MIDI_PIN=1: Quillfern's MIDI input pin is connected to the track's (empty) MIDI buffer,
-- which Ardour leaves unconnected on an audio track.
if os.getenv ("QF_MIDI_PIN") == "1" then
	local insert = plugin:to_plugininsert ()
	local sinks = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
	sinks:set_midi (1)
	local outs = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
	outs:set_midi (1)
	track:customize_plugin_insert (plugin, 1, outs, sinks)
	local map = insert:input_map (0)
	map:set (ARDOUR.DataType ("midi"), 0, 0)
	insert:set_input_map (0, map)
	local check = insert:input_map (0)
	print ("midi pin: input map midi 0 -> " .. check:get (ARDOUR.DataType ("midi"), 0))
end

if label then
	local automatable = plugin:to_automatable ()
	local found = false
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () and control:name () == label then
			local list = control:alist ()
			list:clear_list ()
			list:add (Temporal.timepos_t (0), before, false, false)
			list:add (Temporal.timepos_t (at - 1), before, false, false)
			list:add (Temporal.timepos_t (at), after, false, false)
			control:set_automation_state (ARDOUR.AutoState.Play)
			print (string.format ("automated %s (type %d, id %d): %g until %d, %g from %d",
			                      label, param:type (), param:id (), before, at - 1, after, at))
			found = true
		end
	end
	if not found then
		print ("error: Quillfern has no automatable parameter " .. label)
		os.exit (1)
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
