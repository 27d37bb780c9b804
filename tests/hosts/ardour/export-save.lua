-- ardour7-lua export-save.lua DIR NAME FOLDER [COUNT [PRESET]]
-- Loads the session, waits for Quillfern to restore, then COUNT times (1 unless told) exports the
-- session range into FOLDER (Ardour's simple export, as its GUI does, with the export preset of
-- id PRESET, else Ardour's default, CD) and saves the session at once, while the engine keeps
-- running the plugin; prints "export OK" and "saved" for each.
local dir, name, folder = arg[1], arg[2], arg[3]
local count = tonumber (arg[4] or "1")
local preset = arg[5]

if not load_session (dir, name) then
	print ("error: cannot load the session")
	os.exit (1)
end

sleep (2)

for i = 1, count do
	local export = Session:simple_export ()
	export:set_folder (folder)
	export:set_name ("export-" .. i)

	if preset and not export:set_preset (preset) then
		print ("error: no export preset " .. preset)
		os.exit (1)
	end

	if not export:run_export () then
		print ("error: export " .. i .. " failed")
		os.exit (1)
	end

	print ("export OK " .. i)
	Session:save_state ("", false, false, false, false, false)
	print ("saved " .. i)
end

close_session ()
quit ()
