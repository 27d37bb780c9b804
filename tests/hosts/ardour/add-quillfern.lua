-- ardour7-lua add-quillfern.lua DIR NAME FORMAT [LABEL BEFORE AFTER AT]
-- Loads the session, inserts Quillfern (FORMAT vst3 or lv2) first on the track "Signal" and saves.
-- With LABEL: the Quillfern parameter of that name is automated (Play) as a step: BEFORE, then
-- AFTER from sample AT on (plain values). The lists count in beats (ticks of 12.5 samples at
-- 120 bpm and 48 kHz): AT should be a multiple of 25 to lie where it says.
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

-- QF_MIDI_PIN=1: Quillfern's MIDI input pin, which Ardour leaves unconnected on an audio track,
-- is connected to a MIDI port of a sidechain input added to the insert (nothing plays into it).
if os.getenv ("QF_MIDI_PIN") == "1" then
	local insert = plugin:to_plugininsert ()
	assert (track:add_sidechain (plugin), "no sidechain")
	insert:sidechain_input ():add_port ("", nil, ARDOUR.DataType ("midi"))
	local map = insert:input_map (0)
	map:set (ARDOUR.DataType ("midi"), 0, 0)
	insert:set_input_map (0, map)
	print ("midi pin: input 0 takes MIDI buffer " .. insert:input_map (0):get (ARDOUR.DataType ("midi"), 0))
end

if label then
	local automatable = plugin:to_automatable ()
	local found, names = false, {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () and #names < 6 then names[#names + 1] = control:name () .. "/" .. control:desc ().label end
		if not control:isnil () and (control:name () == label or control:desc ().label == label) then
			local list = control:alist ()
			-- A step: Ardour gives the LV2 build's lists linear interpolation, so from one
			-- point to the next the value would glide.
			list:set_interpolation (Evoral.InterpolationStyle.Discrete)
			list:clear_list ()
			list:add (Temporal.timepos_t (0), before, false, false)
			list:add (Temporal.timepos_t (at), after, false, false)
			control:set_automation_state (ARDOUR.AutoState.Play)
			print (string.format ("automated %s (type %d, id %d, %s): %g, then %g from sample %d",
			                      label, param:type (), param:id (),
			                      list:interpolation () == Evoral.InterpolationStyle.Discrete and "discrete" or "NOT discrete",
			                      before, after, at))
			found = true
		end
	end
	if not found then
		print ("error: Quillfern has no automatable parameter " .. label .. " (it has " .. table.concat (names, ", ") .. ", ...)")
		os.exit (1)
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
