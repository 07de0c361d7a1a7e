-- The server's WebDAV-style store under /plugins/rodiruvid/webdav/: PUT keeps the
-- body as a file (crash dumps, log packs), GET returns it. Every upload is listed
-- for the control channel.
module:depends("http");
local lfs = require "lfs";
local hashes = require "util.hashes";
local hex = require "util.hex";

local lib = module:require("zalvo_common");
local state = lib.state;
local base = "/plugins/rodiruvid/webdav/";
local store_dir = module:get_option_path("zalvo_upload_dir", "uploads", prosody.paths.data);

-- Only plain relative paths: no empty, "." or ".." segments.
local function safe_parts(path)
	if not path or path == "" or path:find("[%z\\]") then return nil; end
	local parts = {};
	for part in path:gmatch("[^/]+") do
		if part == "." or part == ".." then return nil; end
		parts[#parts + 1] = part;
	end
	if #parts == 0 or path:sub(-1) == "/" or path:find("//", 1, true) then return nil; end
	return parts;
end

local function ensure_dirs(parts)
	local dir = store_dir;
	lfs.mkdir(dir);
	for i = 1, #parts - 1 do
		dir = dir .. "/" .. parts[i];
		lfs.mkdir(dir);
	end
	return dir .. "/" .. parts[#parts];
end

local function put(event, path)
	local parts = safe_parts(path);
	if not parts then return 400; end
	local file_name = ensure_dirs(parts);
	local existed = lfs.attributes(file_name) ~= nil;
	local body = event.request.body or "";
	local f, err = io.open(file_name, "wb");
	if not f then
		module:log("error", "cannot store %s: %s", file_name, tostring(err));
		return 500;
	end
	f:write(body);
	f:close();
	lib.append_log(state.uploads, {
		path = base .. table.concat(parts, "/"), size = #body, file = file_name,
		sha1 = hex.encode(hashes.sha1(body)), time_ms = lib.now_ms(),
	});
	return existed and 204 or 201;
end

local function get(event, path)
	local parts = safe_parts(path);
	if not parts then return 400; end
	local f = io.open(store_dir .. "/" .. table.concat(parts, "/"), "rb");
	if not f then return 404; end
	local data = f:read("*a");
	f:close();
	event.response.headers.content_type = "application/octet-stream";
	return data;
end

module:provides("http", {
	name = "zalvo_webdav",
	default_path = "/plugins/rodiruvid/webdav",
	route = { ["PUT /*"] = put, ["GET /*"] = get },
});
